// Setup and settings page of Vantu Desktop, loaded as a module: it talks to the desktop only
// through __SHELL__ and keeps no state between loads.

import { $ } from "./common.js";
import { bindSync } from "./drive-sync.js";
import { bindSettings, loadSettings, shownServer } from "./settings.js";
import { bindSetup, focusSetup } from "./setup.js";
import { applyI18n } from "./strings.js";

const viewSetup = $("view-setup");
const viewSettings = $("view-settings");

function route() {
  const view = location.hash === "#settings" ? "settings" : "setup";
  document.body.dataset.view = view;
  viewSetup.hidden = view !== "setup";
  viewSettings.hidden = view !== "settings";
  if (view === "settings") {
    void loadSettings();
  } else {
    focusSetup();
  }
}

applyI18n();
bindSetup();
bindSettings();
bindSync(shownServer);
window.addEventListener("hashchange", route);
route();
