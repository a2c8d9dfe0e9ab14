#pragma once

// The four Drive sync entries of the tray menu, which the sync status keeps up to date.

#include "shell/core/tray.hpp"

namespace vantu::app {

struct SyncMenuItems {
  shell::TrayMenuItemHandle status;  // "sync-status"
  shell::TrayMenuItemHandle now;     // "sync-now"
  shell::TrayMenuItemHandle pause;   // "sync-pause"
  shell::TrayMenuItemHandle folder;  // "sync-folder"
};

}  // namespace vantu::app
