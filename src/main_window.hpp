#pragma once

// The main window: the server's web application, or the local setup page without a server; its
// popups, navigation and download policies and the notification script injected into the
// server's pages.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.hpp"
#include "shell/core/url.hpp"

namespace vantu::app {

std::expected<shell::Window, std::string> build_main_window(const shell::AppHandle& app,
                                                            const std::optional<shell::Url>& server,
                                                            bool hidden);

// Gives a window of the local pages (settings) the main window's rules for new windows,
// navigation and downloads.
void set_local_window_rules(const shell::AppHandle& app, shell::WindowOptions& options);

// Shows, restores and focuses "main", or builds it again from the stored settings.
void show_main_window(const shell::AppHandle& app);

// The script the main window runs at the start of every page, with the version filled in.
std::string notification_script(std::string_view version, std::string_view local_scheme);

// `opener_origin` is the origin text of the opener's page, none for the local page.
shell::NewWindowResponse on_new_window(const shell::AppHandle& app,
                                       const std::optional<std::string>& opener_origin,
                                       const std::string& url,
                                       const shell::NewWindowFeatures& features);
bool on_navigation(const shell::AppHandle& app, const std::string& url);
// False (cancel) only when no free name is left in the download folder.
bool on_download(const shell::AppHandle& app, shell::DownloadEvent& event);

// The characters of `text` without control characters, at most `limit` of them.
std::string sanitize_notification_text(std::string_view text, std::size_t limit);

}  // namespace vantu::app
