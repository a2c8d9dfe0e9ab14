#include "shell/core/url_scheme_registration.hpp"

#include <gtest/gtest.h>

#include "shell/core/desktop_files.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;

TEST(UrlHandlerEntry, NamesTheProgramWithTheUrlFieldCode) {
  EXPECT_EQ(url_handler_desktop_id("com.example.app", "vantu"),
            "com.example.app-vantu-handler.desktop");
  EXPECT_EQ(url_handler_entry_text("Vantu Desktop", "/opt/my app/run", "vantu"),
            "[Desktop Entry]\nType=Application\nName=Vantu Desktop\n"
            "Exec=\"/opt/my app/run\" %u\nMimeType=x-scheme-handler/vantu;\nNoDisplay=true\n");
}

TEST(MimeappsList, DefaultApplicationIsSetAndEverythingElseKept) {
  struct Case {
    std::string_view name;
    std::string_view before;
    std::string_view after;
  };
  const Case cases[] = {
      {"empty file", "", "[Default Applications]\nx-scheme-handler/vantu=h.desktop\n"},
      {"other groups only", "[Added Associations]\ntext/plain=e.desktop;\n",
       "[Added Associations]\ntext/plain=e.desktop;\n\n"
       "[Default Applications]\nx-scheme-handler/vantu=h.desktop\n"},
      {"group without the key",
       "# mine\n[Default Applications]\ntext/html=b.desktop\n[Removed Associations]\na/b=c;\n",
       "# mine\n[Default Applications]\nx-scheme-handler/vantu=h.desktop\ntext/html=b.desktop\n"
       "[Removed Associations]\na/b=c;\n"},
      {"key replaced, duplicate dropped, last line without newline",
       "[Default Applications]\nx-scheme-handler/vantu = old.desktop\ntext/html=b.desktop\n"
       "x-scheme-handler/vantu=older.desktop",
       "[Default Applications]\nx-scheme-handler/vantu=h.desktop\ntext/html=b.desktop\n"},
      {"same key in another group untouched",
       "[Added Associations]\nx-scheme-handler/vantu=other.desktop;\n[Default Applications]\n",
       "[Added Associations]\nx-scheme-handler/vantu=other.desktop;\n[Default Applications]\n"
       "x-scheme-handler/vantu=h.desktop\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_default_application(c.before, "x-scheme-handler/vantu", "h.desktop"), c.after)
        << c.name;
}

class UrlSchemeFiles : public ::testing::Test {
 protected:
  const vantu::testing::TempFolder temp_{"url-scheme-test"};
  const fs::path folder_ = temp_.path() / "home";
};

TEST_F(UrlSchemeFiles, RegistrationWritesTheEntryAndTheDefault) {
  XdgUrlSchemeRegistrar registrar(folder_ / "data", folder_ / "config", "com.example.app",
                                  "Vantu Desktop", "/opt/app");
  ASSERT_TRUE(write_text_file_atomic(folder_ / "config" / "mimeapps.list",
                                     "[Default Applications]\ntext/html=b.desktop\n"));
  ASSERT_TRUE(registrar.register_url_scheme("vantu"));
  ASSERT_TRUE(registrar.register_url_scheme("MailTo"));
  // Registering again changes nothing.
  ASSERT_TRUE(registrar.register_url_scheme("vantu"));

  auto entry = read_text_file(folder_ / "data/applications/com.example.app-mailto-handler.desktop");
  ASSERT_TRUE(entry && entry->has_value());
  EXPECT_EQ(**entry, url_handler_entry_text("Vantu Desktop", "/opt/app", "mailto"));
  auto mimeapps = read_text_file(folder_ / "config" / "mimeapps.list");
  ASSERT_TRUE(mimeapps && mimeapps->has_value());
  EXPECT_EQ(**mimeapps,
            "[Default Applications]\n"
            "x-scheme-handler/mailto=com.example.app-mailto-handler.desktop\n"
            "x-scheme-handler/vantu=com.example.app-vantu-handler.desktop\n"
            "text/html=b.desktop\n");
}

TEST_F(UrlSchemeFiles, SchemesOutsideTheUrlSyntaxWriteNothing) {
  XdgUrlSchemeRegistrar registrar(folder_ / "data", folder_ / "config", "id", "App", "/opt/app");
  for (std::string_view scheme : {"", "1abc", "../x", "a/b", "a b", "a\nb"}) {
    auto result = registrar.register_url_scheme(scheme);
    ASSERT_FALSE(result) << scheme;
    EXPECT_NE(result.error().find("invalid URL scheme"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(UrlSchemeFiles, AnUnreadableMimeappsListIsAnErrorAndStaysAsItWas) {
  XdgUrlSchemeRegistrar registrar(folder_ / "data", folder_ / "config", "id", "App", "/opt/app");
  fs::create_directories(folder_ / "config" / "mimeapps.list");
  auto result = registrar.register_url_scheme("vantu");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("mimeapps.list"), std::string::npos) << result.error();
  EXPECT_TRUE(fs::is_directory(folder_ / "config" / "mimeapps.list"));
}

}  // namespace
}  // namespace vantu::shell
