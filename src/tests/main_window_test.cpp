/*
 * Tests the main window with its popup and navigation policy, notification text cleaning and
 * download handling, all against a recording platform. build_program rebuilds the app with a
 * store, notifications, an opener and a DeepLinkState, replacing any previous app. main_window
 * then builds the main window for a given server, or for the local page when none is given.
 * DownloadTest adds a download folder named in a user-dirs.dirs file under the config home, with
 * HOME pointed there too. Its request sends one DownloadRequested event through on_download and
 * returns the chosen destination, or nothing when the download is cancelled.
 */
#include "src/main_window.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "shell/core/facilities.hpp"
#include "shell/fake/fake_facilities.hpp"
#include "src/deeplink.hpp"
#include "src/downloads.hpp"
#include "src/tests/settings_fixture.hpp"
#include "tests/support/scoped_env.hpp"

namespace vantu::app {
namespace {

class MainWindowTest : public testing::SettingsFixture {
 protected:
  void build_program() {
    app_.app.reset();
    // The app uses the platform's backend, so the windows it builds can be inspected through
    // platform_.backend.
    app_.fake = platform_.backend;
    app_.build(shell::AppBuilder()
                   .facility(std::make_shared<shell::StoreFacility>())
                   .facility(std::make_shared<shell::NotificationFacility>(platform_.notifications))
                   .facility(std::make_shared<shell::OpenerFacility>(platform_.opener))
                   .manage(std::make_shared<DeepLinkState>()));
  }
  shell::Window main_window(std::optional<std::string> server) {
    std::optional<shell::Url> url;
    if (server) url = *shell::parse_url(*server);
    auto window = build_main_window(app_.handle(), url, false);
    // A failed build is reported with its error text.
    EXPECT_TRUE(window.has_value()) << window.error();
    return *window;
  }
  shell::FakePlatform platform_;
};

TEST_F(MainWindowTest, MainWindowShowsServerOrLocalPage) {
  build_program();
  main_window("https://vantu.example.test");
  auto record = platform_.backend->window("main");
  ASSERT_TRUE(record);
  // The server URL is serialized with a trailing slash.
  EXPECT_EQ(record->options.page,
            shell::WindowPage(shell::ExternalPage{"https://vantu.example.test/"}));
  EXPECT_EQ(record->options.title, "Vantu Desktop");
  EXPECT_EQ(record->options.inner_size, (shell::LogicalSize{1280, 840}));
  EXPECT_EQ(record->options.min_inner_size, (shell::LogicalSize{980, 640}));
  // There is exactly one initialization script. The version placeholder is filled in, and the
  // script checks for the local page's protocol.
  ASSERT_EQ(record->options.initialization_scripts.size(), 1u);
  const std::string& script = record->options.initialization_scripts[0];
  EXPECT_NE(script.find("version: \"0.1.0\""), std::string::npos);
  EXPECT_NE(script.find("location.protocol === \"fake-local:\""), std::string::npos);
  EXPECT_EQ(script.find("__VANTU_DESKTOP_VERSION__"), std::string::npos);

  // The main window is closed before the rebuild so that a new window labelled main can be built.
  ASSERT_TRUE(app_.handle().get_window("main")->close());
  build_program();
  main_window(std::nullopt);
  // With no server, the local index.html is shown.
  EXPECT_EQ(platform_.backend->window("main")->options.page,
            shell::WindowPage(shell::LocalPage{"index.html"}));
}

TEST_F(MainWindowTest, SameOriginPopupsOpenInAppOthersInTheBrowser) {
  build_program();
  main_window("https://vantu.example.test");
  auto& fake = *platform_.backend;
  const shell::NewWindowFeatures sized{shell::LogicalSize{500, 400},
                                       shell::LogicalPosition{30, 40}};

  // Spelling out the default port 443 still counts as the same origin.
  auto first =
      fake.request_new_window("main", "https://vantu.example.test:443/mail/compose", sized);
  ASSERT_TRUE(std::holds_alternative<shell::NewWindowCreate>(first));
  // Popup numbers count for the whole process.
  const std::string label = std::get<shell::NewWindowCreate>(first).window.label();
  ASSERT_TRUE(label.starts_with("popup-"));
  // The number follows the six-character "popup-" prefix, and the next popup must take the
  // following number.
  const int number = std::stoi(label.substr(6));
  const std::string next = "popup-" + std::to_string(number + 1);
  auto popup = fake.window(label);
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->options.inner_size, (shell::LogicalSize{500, 400}));
  EXPECT_EQ(popup->options.position, (shell::LogicalPosition{30, 40}));
  // Popups have a smaller minimum size than the main window, their own title, the opener as
  // related window and no initialization script.
  EXPECT_EQ(popup->options.min_inner_size, (shell::LogicalSize{900, 600}));
  EXPECT_EQ(popup->options.title, "Vantu");
  EXPECT_EQ(popup->options.related_to, "main");
  EXPECT_TRUE(popup->options.initialization_scripts.empty());

  // A popup's own popups are judged against the same origin.
  auto second = fake.request_new_window(label, "https://vantu.example.test/files");
  ASSERT_TRUE(std::holds_alternative<shell::NewWindowCreate>(second));
  ASSERT_TRUE(fake.window(next));
  // A request without size features gets the default 1280 by 860.
  EXPECT_EQ(fake.window(next)->options.inner_size, (shell::LogicalSize{1280, 860}));
  EXPECT_EQ(fake.window(next)->options.related_to, label);

  // A different scheme, port or host is denied in the app and handed to the opener.
  for (const char* elsewhere : {"http://vantu.example.test/", "https://vantu.example.test:8443/",
                                "https://other.example.test/"}) {
    EXPECT_TRUE(
        std::holds_alternative<shell::NewWindowDeny>(fake.request_new_window("main", elsewhere)))
        << elsewhere;
  }
  // Non-web schemes are denied without being opened, so the opener's list below holds only the
  // three web URLs.
  for (const char* denied : {"about:blank", "mailto:ann@example.test", "javascript:alert(1)",
                             "data:text/html,x", "file:///etc/passwd"}) {
    EXPECT_TRUE(
        std::holds_alternative<shell::NewWindowDeny>(fake.request_new_window("main", denied)))
        << denied;
  }
  EXPECT_EQ(
      platform_.opener->opened_urls(),
      (std::vector<std::string>{"http://vantu.example.test/", "https://vantu.example.test:8443/",
                                "https://other.example.test/"}));
  // Denied requests use up no popup numbers.
  EXPECT_FALSE(fake.window("popup-" + std::to_string(number + 2)));
}

TEST_F(MainWindowTest, LocalPagePopupsGoToTheBrowserOnly) {
  build_program();
  main_window(std::nullopt);
  // With the local page shown, even a web link is denied in the app and handed to the opener.
  auto answer = platform_.backend->request_new_window("main", "https://vantu.example.test/help");
  EXPECT_TRUE(std::holds_alternative<shell::NewWindowDeny>(answer));
  EXPECT_EQ(platform_.opener->opened_urls(),
            (std::vector<std::string>{"https://vantu.example.test/help"}));
}

TEST_F(MainWindowTest, FailedPopupBuildFallsBackToTheDefaultPopup) {
  build_program();
  main_window("https://vantu.example.test");
  auto& fake = *platform_.backend;
  auto before = fake.request_new_window("main", "https://vantu.example.test/w");
  const std::string label = std::get<shell::NewWindowCreate>(before).window.label();
  // When building the popup fails, the platform's default popup is allowed instead.
  fake.fail_next_window("no display");
  auto answer = fake.request_new_window("main", "https://vantu.example.test/x");
  EXPECT_TRUE(std::holds_alternative<shell::NewWindowAllow>(answer));
  // The failed attempt used up its number.
  auto after = fake.request_new_window("main", "https://vantu.example.test/y");
  // The label skips a number, two past the first popup.
  EXPECT_EQ(std::get<shell::NewWindowCreate>(after).window.label(),
            "popup-" + std::to_string(std::stoi(label.substr(6)) + 2));
}

TEST_F(MainWindowTest, NavigationPolicyBySchemeAndMailtoBecomesALink) {
  build_program();
  main_window("https://vantu.example.test");
  auto& fake = *platform_.backend;
  struct Case {
    const char* url;
    bool allowed;
    bool opened;
  };
  // http, https and the local page's scheme navigate in place. tel, sip and other custom schemes
  // are refused in the view and handed to the opener. ftp, file and unparseable text are refused
  // and not opened.
  const Case cases[] = {
      {"https://elsewhere.example.test/page", true, false},
      {"http://vantu.example.test/", true, false},
      {"fake-local://localhost/index.html", true, false},
      {"tel:+3120123", false, true},
      {"ms-word:ofe|u|https://x.example.test/a.docx", false, true},
      {"sip:ann@example.test", false, true},
      {"ftp://files.example.test/", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
  };
  std::vector<std::string> expected_opened;
  for (const Case& c : cases) {
    EXPECT_EQ(fake.request_navigation("main", c.url), c.allowed) << c.url;
    if (c.opened) expected_opened.push_back(c.url);
  }
  EXPECT_EQ(platform_.opener->opened_urls(), expected_opened);

  // A mailto navigation is refused and queued as a deep link to /mail with its parsed draft,
  // rather than handed to the opener.
  EXPECT_FALSE(fake.request_navigation("main", "mailto:ann?subject=Hi"));
  auto queued = app_.handle().state<DeepLinkState>()->take_all();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].path, "/mail");
  EXPECT_EQ(queued[0].state->compose->subject, "Hi");
}

TEST_F(MainWindowTest, ShowMainWindowBringsItBackOrRebuildsIt) {
  // A stored server lets a rebuilt main window find its page after the first one is closed.
  write_stored(R"({"serverUrl":"https://vantu.example.test"})");
  build_program();
  main_window("https://vantu.example.test");
  auto& fake = *platform_.backend;
  ASSERT_TRUE(app_.handle().get_window("main")->hide());
  // Showing a hidden window makes it visible, focuses it and unminimizes it once.
  show_main_window(app_.handle());
  auto record = fake.window("main");
  EXPECT_TRUE(record->visible);
  EXPECT_TRUE(record->focused);
  EXPECT_EQ(record->unminimize_calls, 1);

  ASSERT_TRUE(app_.handle().get_window("main")->close());
  // Running until idle lets the close finish, after which no main window exists.
  fake.run_until_idle();
  EXPECT_FALSE(app_.handle().get_window("main"));
  show_main_window(app_.handle());
  auto rebuilt = fake.window("main");
  // A new window record is built rather than the old one reused, and it shows the stored server.
  ASSERT_NE(rebuilt, record);
  EXPECT_TRUE(rebuilt->visible);
  EXPECT_EQ(rebuilt->options.page,
            shell::WindowPage(shell::ExternalPage{"https://vantu.example.test/"}));
}

TEST(NotificationText, DropsControlCharactersAndCountsScalars) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside the Basic Multilingual Plane
  // Control characters, including DEL and the two-byte NEL, are dropped before counting. The limit
  // counts Unicode scalars, not bytes, so two four-byte emoji count as two. A zero limit gives an
  // empty string, and an invalid byte becomes the three-byte replacement character.
  const Case cases[] = {
      {"Hello\nworld\t!", 120, "Helloworld!"},
      {std::string("a\0b", 3), 10, "ab"},
      {"x\x7F"
       "y\xC2\x85z",
       10, "xyz"},  // DEL and NEL are control characters
      {emoji + emoji + "abc", 3, emoji + emoji + "a"},
      {"abc", 0, ""},
      {"\n\n\nabc", 2, "ab"},
      {"bad\xFF"
       "byte",
       10,
       "bad\xEF\xBF\xBD"
       "byte"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sanitize_notification_text(c.text, c.limit), c.expected) << c.text;
  // Removing the newline leaves 129 characters, which are then cut to 120.
  std::string long_title(130, 'a');
  long_title[5] = '\n';
  EXPECT_EQ(sanitize_notification_text(long_title, 120).size(), 120u);
}

class DownloadTest : public MainWindowTest {
 protected:
  // The download folder is config_home/Downloads, named in the user-dirs file. HOME points at
  // config_home too, so the configured folder and the one in home are the same.
  void SetUp() override {
    MainWindowTest::SetUp();
    downloads_ = config_home() / "Downloads";
    std::filesystem::create_directories(downloads_);
    std::ofstream(config_home() / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads_.string() << "\"\n";
    env_.set("HOME", config_home().c_str());
  }
  void touch(const std::string& name) { std::ofstream(downloads_ / name) << "x"; }
  std::optional<std::filesystem::path> request(std::string url, std::filesystem::path suggested) {
    shell::DownloadEvent event = shell::DownloadRequested{std::move(url), std::move(suggested)};
    // on_download returning false means the download is cancelled. Otherwise the chosen path is
    // written into the event's destination.
    if (!on_download(app_.handle(), event)) return std::nullopt;
    return std::get<shell::DownloadRequested>(event).destination;
  }
  std::filesystem::path downloads_;
  vantu::testing::ScopedEnv env_;
};

TEST_F(DownloadTest, NamesComeFromTheSuggestionTheUrlOrAFallback) {
  build_program();
  struct Case {
    const char* url;
    const char* suggested;
    const char* expected;
  };
  // The last component of a suggested path wins over the URL. Otherwise the decoded last URL
  // segment is used: a backslash becomes an underscore, only the part after a decoded slash is
  // kept, and a trailing slash is ignored. An empty or dot-dot result falls back to "download",
  // and invalid bytes are replaced.
  const Case cases[] = {
      {"https://x.example.test/get?id=1", "/tmp/webkit/report.pdf", "report.pdf"},
      {"https://x.example.test/files/a%5Cb.txt", "", "a_b.txt"},
      {"https://x.example.test/files/a%2Fb.txt", "", "b.txt"},
      {"https://x.example.test/dir/caf%C3%A9.txt/", "", "café.txt"},
      {"https://x.example.test/", "", "download"},
      {"https://x.example.test/a/..%2F..", "", "download"},
      {"https://x.example.test/bad%FF.txt", "", "bad\xEF\xBF\xBD.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(request(c.url, c.suggested), downloads_ / c.expected) << c.url;
}

TEST_F(DownloadTest, TakenNamesGetTheFirstFreeNumber) {
  build_program();
  touch("report.pdf");
  touch("report (1).pdf");
  // The first free number is taken, here 2, because the bare name and number 1 already exist.
  EXPECT_EQ(request("https://x.example.test/report.pdf", ""), downloads_ / "report (2).pdf");
  // An existing directory also counts as taken. The number goes before the last extension only,
  // giving "archive.tar (1).gz".
  std::filesystem::create_directory(downloads_ / "archive.tar.gz");
  EXPECT_EQ(request("https://x.example.test/archive.tar.gz", ""),
            downloads_ / "archive.tar (1).gz");
  touch(".profile");
  // A name that starts with a dot has no extension, so the number is appended.
  EXPECT_EQ(request("https://x.example.test/.profile", ""), downloads_ / ".profile (1)");
  touch("notes.");
  // A trailing dot is kept as an empty extension after the number.
  EXPECT_EQ(request("https://x.example.test/notes.", ""), downloads_ / "notes (1).");
}

TEST_F(DownloadTest, AllNamesTakenCancelsInsteadOfOverwriting) {
  build_program();
  touch("full.txt");
  // With the bare name and numbers 1 to 999 all taken, the download is cancelled.
  for (int n = 1; n <= 999; ++n)
    touch("full (" + std::to_string(n) + ").txt");
  EXPECT_EQ(request("https://x.example.test/full.txt", ""), std::nullopt);
}

TEST_F(DownloadTest, NamesTooLongForTheFileSystemLoseTheEndOfTheirStem) {
  build_program();
  auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
      out += text;
    return out;
  };
  struct Case {
    const char* what;
    std::string suggested;
    std::string expected;
  };
  // Names are cut to 255 bytes. The é is two bytes, so 125 of them plus ".pdf" make 254, while 126
  // would make 256. A four-byte character that would pass the limit (250 + 4 + 4 = 258) is dropped
  // whole. When the extension leaves no room, the name is cut to 255 bytes from its end. A name of
  // exactly 255 bytes is kept.
  const Case cases[] = {
      {"two-byte characters with an extension", repeat("\u00e9", 296) + ".pdf",
       repeat("\u00e9", 125) + ".pdf"},
      {"a four-byte character across the limit", repeat("a", 250) + "\U0001F600" + ".txt",
       repeat("a", 250) + ".txt"},
      {"no extension", repeat("b", 300), repeat("b", 255)},
      {"an extension that leaves no room", "x." + repeat("c", 300), "x." + repeat("c", 253)},
      {"exactly the limit", repeat("d", 251) + ".txt", repeat("d", 251) + ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto destination = request("https://x.example.test/get", "/tmp/webkit/" + c.suggested);
    ASSERT_TRUE(destination);
    EXPECT_EQ(*destination, downloads_ / c.expected);
    // Each file is created, so the file system itself confirms the name is accepted.
    std::ofstream file(*destination);
    EXPECT_TRUE(file.good()) << "the file system refused the name";
  }
  // The numbered name fits as well, and the extension stays.
  auto numbered = request("https://x.example.test/get", repeat("\u00e9", 296) + ".pdf");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(*numbered, downloads_ / (repeat("\u00e9", 123) + " (1).pdf"));
  EXPECT_TRUE(std::ofstream(*numbered).good());
}

TEST_F(DownloadTest, WithoutAConfiguredFolderDownloadsInHomeOrTheTemporaryFolderIsUsed) {
  struct Case {
    const char* what;
    const char* user_dirs;  // none: no file
    bool home_downloads;
    bool in_home;
  };
  // Without a user-dirs file, or without its download key, the Downloads folder in home is used
  // when it exists. Otherwise the temporary folder is used. A named folder that is missing also
  // falls back to the temporary folder, even when the home Downloads exists.
  const Case cases[] = {
      {"no user-dirs file, Downloads in home", nullptr, true, true},
      {"a user-dirs file without the download key", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", true, true},
      {"no user-dirs file and no Downloads", nullptr, false, false},
      {"the named folder is missing", "XDG_DOWNLOAD_DIR=\"$HOME/Elsewhere\"\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from its own user-dirs file, or none.
    std::filesystem::remove(config_home() / "user-dirs.dirs");
    if (c.user_dirs) std::ofstream(config_home() / "user-dirs.dirs") << c.user_dirs;
    if (c.home_downloads)
      std::filesystem::create_directories(downloads_);
    else
      std::filesystem::remove_all(downloads_);
    // The program is rebuilt for each row, and every row expects a destination.
    build_program();
    EXPECT_EQ(request("https://x.example.test/a.txt", "")->parent_path(),
              c.in_home ? downloads_ : std::filesystem::temp_directory_path());
  }
}

TEST_F(DownloadTest, FailedDownloadsNotifyNamingTheFile) {
  build_program();
  // The destination's file name is used with its newline removed. Without a destination, the name
  // comes from the decoded last URL segment, and an empty segment gives "download".
  notify_download_failed(app_.handle(),
                         shell::DownloadFinished{"https://x/a", downloads_ / "a\nb.txt", false});
  notify_download_failed(app_.handle(),
                         shell::DownloadFinished{"https://x/files/r%C3%A9port.pdf", {}, false});
  notify_download_failed(app_.handle(), shell::DownloadFinished{"https://x/", {}, false});
  EXPECT_EQ(platform_.notifications->shown(),
            (std::vector<shell::ShownNotification>{{"Download failed", "ab.txt"},
                                                   {"Download failed", "r\u00e9port.pdf"},
                                                   {"Download failed", "download"}}));

  // A notification that cannot be shown is logged.
  platform_.notifications->fail_with("no daemon");
  ::testing::internal::CaptureStderr();
  notify_download_failed(app_.handle(), shell::DownloadFinished{"https://x/b.txt", {}, false});
  // When the notification cannot be shown, one line naming the URL and the error is written to
  // stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vantu-desktop: cannot tell that the download of https://x/b.txt failed: no daemon\n");
  // The failure is cleared so the notifications that follow can be shown.
  platform_.notifications->fail_with(std::nullopt);

  // With notifications stored as off, the rebuilt app shows nothing for a failed download.
  write_stored(R"({"notifications":false})");
  build_program();
  const std::size_t before = platform_.notifications->shown().size();
  notify_download_failed(app_.handle(), shell::DownloadFinished{"https://x/c.txt", {}, false});
  EXPECT_EQ(platform_.notifications->shown().size(), before);
}

TEST_F(DownloadTest, EndedDownloadsNotifyWhenNotificationsAreOn) {
  build_program();
  // Through on_download, a finished event notifies "Download failed" or "Download finished"
  // according to its success flag.
  shell::DownloadEvent failed = shell::DownloadFinished{"https://x/a", downloads_ / "a.txt", false};
  on_download(app_.handle(), failed);
  shell::DownloadEvent done = shell::DownloadFinished{"https://x/a", downloads_ / "a\nb.txt", true};
  on_download(app_.handle(), done);
  // A successful download with no known destination is named "file".
  shell::DownloadEvent unknown = shell::DownloadFinished{"https://x/a", std::nullopt, true};
  on_download(app_.handle(), unknown);
  EXPECT_EQ(platform_.notifications->shown(),
            (std::vector<shell::ShownNotification>{{"Download failed", "a.txt"},
                                                   {"Download finished", "ab.txt"},
                                                   {"Download finished", "file"}}));

  write_stored(R"({"notifications":false})");
  build_program();
  on_download(app_.handle(), failed);
  on_download(app_.handle(), done);
  // With notifications off, neither event shows anything, and the count stays at three.
  EXPECT_EQ(platform_.notifications->shown().size(), 3u);
}

}  // namespace
}  // namespace vantu::app
