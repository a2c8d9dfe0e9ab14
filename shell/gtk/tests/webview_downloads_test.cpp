// Downloads of a real web view: the window's handler picks the destination, hears how each
// download ended, and a download that does not complete is logged with its reason.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "shell/core/app.hpp"
#include "shell/core/page_scripts.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/tests/main_loop.hpp"
#include "shell/gtk/tests/test_http_server.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
EmbeddedAssetTable test_pages();
}

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
using testing::spin_until;

// A loopback port that refuses connections: bound, never listening, and held while it is open,
// so that no other process can take it in the meantime.
struct RefusingPort {
  base::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;

  RefusingPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound =
        socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    EXPECT_TRUE(bound) << "no loopback port to hold: " << std::strerror(errno);
    port = ntohs(address.sin_port);
  }
};

class WebViewDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_ / "served");
    std::ofstream(folder_ / "served" / "report.txt") << "the report";
    AppContext context;
    context.info = {"Test", "0.1.0", "org.example.test"};
    context.assets = test_pages();
    context.manifests = shell_module_manifests();
    auto backend = std::make_shared<GtkBackend>(
        GtkBackendSettings{.assets = test_pages(),
                           .global_scripts = global_scripts(),
                           .web_extension_dir = VANTU_WEB_EXTENSION_DIR});
    auto built = AppBuilder().build(std::move(context), backend);
    ASSERT_TRUE(built) << built.error();
    app_ = std::make_unique<App>(std::move(*built));
  }
  void TearDown() override { app_.reset(); }

  const vantu::testing::TempFolder temp_{"webview-downloads"};
  const fs::path folder_ = temp_.path();
  std::unique_ptr<App> app_;
};

TEST_F(WebViewDownloads, EachDownloadEndsWithItsOutcomeAndAnUnfinishedOneIsLogged) {
  testing::TestHttpServer server(folder_ / "served");
  const std::string served = server.url("/report.txt");
  const RefusingPort refusing;
  const std::string gone = "http://127.0.0.1:" + std::to_string(refusing.port) + "/gone.txt";
  struct Case {
    const char* what;
    std::string url;
    bool accept;
    bool success;
    std::string logged;  // empty: nothing of this download on stderr
  };
  const Case cases[] = {
      {"a completed download", served, true, true, ""},
      {"a download its window refuses", served, false, false,
       "vantu-desktop: download of " + served + " refused by the window main\n"},
      {"a server that cannot be reached", gone, true, false,
       "vantu-desktop: download of " + gone + " to (no file) failed: "},
  };
  int number = 0;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const fs::path destination = folder_ / ("saved-" + std::to_string(number) + ".txt");
    std::optional<DownloadFinished> finished;
    WindowOptions options{.label = "main", .page = LocalPage{"index.html"}};
    options.on_download = [&](DownloadEvent& event) {
      if (auto* request = std::get_if<DownloadRequested>(&event)) {
        request->destination = destination;
        return one.accept;
      }
      finished = std::get<DownloadFinished>(event);
      return true;
    };
    auto window = app_->handle().create_window(std::move(options));
    ASSERT_TRUE(window) << window.error();
    auto* view = static_cast<GtkWindowBackend*>(window->backend_window())->web_view();
    ::testing::internal::CaptureStderr();
    webkit_web_view_download_uri(view, one.url.c_str());
    const bool ended = spin_until([&] { return finished.has_value(); });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the download did not end";
    EXPECT_EQ(finished->url, one.url);
    EXPECT_EQ(finished->success, one.success);
    if (one.success) {
      EXPECT_EQ(finished->path, destination);
      std::ifstream saved(destination);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "the report");
    }
    if (one.logged.empty())
      EXPECT_EQ(logged.find("download of"), std::string::npos) << logged;
    else
      EXPECT_NE(logged.find(one.logged), std::string::npos) << logged;
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(spin_until([&] { return !app_->handle().get_window("main"); }));
    ++number;
  }
}

}  // namespace
}  // namespace vantu::shell
