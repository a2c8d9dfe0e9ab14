#include "shell/core/app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "shell/core/notifications.hpp"
#include "shell/tests/fake_app.hpp"

namespace vantu::shell {
namespace {

using testing::FakeApp;
using testing::window_options;

using Steps = std::vector<std::string>;

struct RecordingFacility : Facility {
  RecordingFacility(std::string name, Steps& steps, std::string fails = {})
      : name_(std::move(name)), steps_(steps), fails_(std::move(fails)) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> init(const AppHandle&) override {
    steps_.push_back(name_ + " init");
    if (!fails_.empty()) return std::unexpected(fails_);
    return {};
  }
  void exit(const AppHandle&) override { steps_.push_back(name_ + " exit"); }
  void on_window_event(const Window& window, const WindowEvent& event) override {
    steps_.push_back(name_ + " " + window.label() +
                     (std::holds_alternative<CloseRequested>(event) ? " close" : " destroyed"));
  }
  std::string name_;
  Steps& steps_;
  std::string fails_;
};

std::expected<void, std::string> ok() {
  return {};
}

TEST(App, FacilitiesInitInOrderThenTheHookRunsOnceOnTheLoop) {
  Steps steps;
  FakeApp fixture;
  fixture.build(AppBuilder{}
                    .facility(std::make_shared<RecordingFacility>("single-instance", steps))
                    .facility(std::make_shared<RecordingFacility>("deep-link", steps))
                    .setup([&](const AppHandle& app) {
                      steps.push_back(app.is_main_thread() ? "hook on loop" : "hook elsewhere");
                      return ok();
                    }));
  EXPECT_EQ(steps, (Steps{"single-instance init", "deep-link init"}));
  fixture.fake->run_until_idle();
  fixture.fake->run_until_idle();
  EXPECT_EQ(steps, (Steps{"single-instance init", "deep-link init", "hook on loop"}));
}

TEST(App, AFailingFacilityStopsTheBuild) {
  Steps steps;
  auto fake = std::make_shared<FakeBackend>();
  auto built =
      AppBuilder{}
          .facility(std::make_shared<RecordingFacility>("single-instance", steps, "bus gone"))
          .facility(std::make_shared<RecordingFacility>("deep-link", steps))
          .setup([&](const AppHandle&) {
            steps.push_back("hook");
            return ok();
          })
          .build(testing::test_context(), fake);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "single-instance: bus gone");
  fake->run_until_idle();
  EXPECT_EQ(steps, (Steps{"single-instance init"}));
}

TEST(AppDeathTest, FailingHookIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeApp fixture;
        fixture.build(AppBuilder{}.setup([](const AppHandle&) -> std::expected<void, std::string> {
          return std::unexpected("tray icon failed");
        }));
        fixture.fake->run_until_idle();
      },
      "thread 'main' panicked at .*\nFailed to setup app: error encountered during setup hook: "
      "tray icon failed");
}

struct Marker {
  int value;
};

TEST(App, StatesFirstRegistrationWins) {
  FakeApp fixture;
  fixture.build(AppBuilder{}.manage(std::make_shared<Marker>(Marker{1})));
  const AppHandle app = fixture.handle();
  EXPECT_FALSE(app.manage(std::make_shared<Marker>(Marker{2})));
  EXPECT_EQ(app.state<Marker>()->value, 1);
  EXPECT_EQ(app.state<int>(), nullptr);
}

// The remote-server set as the start-up hook grants it.
constexpr const char* remote_server_set = R"({"identifier":"remote-server","windows":["main"],
  "remote":{"urls":["https://cloud.example.com"]},
  "permissions":["core:event:allow-listen","core:event:allow-unlisten","allow-desktop-ping",
  "allow-set-badge","allow-notify","allow-desktop-ready"]})";

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.build(AppBuilder{}
                      .invoke_handler([this](const AppHandle& app, const InvokeRequest& request,
                                             Responder responder) {
                        dispatched.push_back(request.command);
                        if (request.command == "desktop_ping" || request.command == "sync_now") {
                          responder.resolve(Json{{"version", "0.1.0"}, {"platform", "linux"}});
                          return true;
                        }
                        if (request.command == "probe_server") {
                          app.spawn([responder] { responder.resolve("probed"); });
                          return true;
                        }
                        if (request.command == "desktop_ready") return true;  // forgets to answer
                        return false;
                      })
                      .setup([](const AppHandle& app) -> std::expected<void, std::string> {
                        if (auto added = app.permissions().add_permission_set(remote_server_set);
                            !added)
                          return added;
                        for (const char* label : {"main", "settings", "popup-0"}) {
                          if (auto window = app.create_window(window_options(label)); !window)
                            return std::unexpected(window.error());
                        }
                        return {};
                      }));
    fixture.fake->run_until_idle();
  }

  FakePageCall remote_call(std::string window, std::string command) {
    return FakePageCall{.window = std::move(window),
                        .page_url = "https://cloud.example.com/mail/inbox?x=1#top",
                        .command = std::move(command)};
  }

  FakeApp fixture;
  Steps dispatched;
};

TEST_F(BridgeTest, PermissionsDecideBeforeTheDispatcher) {
  struct Case {
    FakePageCall call;
    InvokeResponse expected;
  };
  const InvokeResponse pong{true, Json{{"version", "0.1.0"}, {"platform", "linux"}}};
  auto iframe = fixture.local_call("settings", "sync_now");
  iframe.main_frame = false;
  auto other_origin = remote_call("main", "desktop_ping");
  other_origin.page_url = "https://evil.example.net/";
  const std::vector<Case> cases = {
      {fixture.local_call("settings", "sync_now"), pong},
      {remote_call("main", "desktop_ping"), pong},
      {remote_call("main", "sync_now"), {false, "Command sync_now not allowed by ACL"}},
      {remote_call("popup-0", "desktop_ping"), {false, "Command desktop_ping not allowed by ACL"}},
      {other_origin, {false, "Command desktop_ping not allowed by ACL"}},
      {remote_call("main", "plugin:event|emit"),
       {false, "Command plugin:event|emit not allowed by ACL"}},
      {fixture.local_call("main", "plugin:store|get"),
       {false, "Command plugin:store|get not allowed by ACL"}},
      {iframe, {false, "Command sync_now not allowed from a frame inside the page"}},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(fixture.fake->invoke(one.call), one.expected) << one.call.command;
  }
  EXPECT_EQ(dispatched, (Steps{"sync_now", "desktop_ping"}));
}

TEST_F(BridgeTest, CallerAndGrantAreJudgedBeforeTheArgumentsAreRead) {
  struct Case {
    FakePageCall call;
    std::string args_text;
    InvokeResponse expected;
  };
  // Text no parse would get through unharmed: deep, huge, or not JSON at all.
  const std::string deep = std::string(1 << 20, '[') + std::string(1 << 20, ']');
  const std::string not_json = "{\"a\":";
  const std::string at_bound = "{\"x\":\"" + std::string(max_args_bytes - 8, 'y') + "\"}";
  auto iframe = fixture.local_call("settings", "sync_now");
  iframe.main_frame = false;
  const std::vector<Case> cases = {
      {iframe, deep, {false, "Command sync_now not allowed from a frame inside the page"}},
      {remote_call("main", "sync_now"), deep, {false, "Command sync_now not allowed by ACL"}},
      {remote_call("popup-0", "desktop_ping"),
       not_json,
       {false, "Command desktop_ping not allowed by ACL"}},
      {fixture.local_call("settings", "sync_now"),
       deep,
       {false, fmt::format("invalid args for command sync_now: {} bytes, more than the 65536 a "
                           "call may carry",
                           deep.size())}},
      {fixture.local_call("settings", "sync_now"),
       not_json,
       {false, "invalid args for command sync_now: not JSON"}},
      {fixture.local_call("settings", "sync_now"),
       at_bound,
       {true, Json{{"version", "0.1.0"}, {"platform", "linux"}}}},
  };
  ASSERT_EQ(at_bound.size(), max_args_bytes);
  for (Case one : cases) {
    one.call.args_text = one.args_text;
    EXPECT_EQ(fixture.fake->invoke(one.call), one.expected) << one.call.command;
  }
  EXPECT_EQ(dispatched, (Steps{"sync_now"}));
}

TEST_F(BridgeTest, EveryCallIsAnsweredOnce) {
  EXPECT_EQ(fixture.fake->invoke(fixture.local_call("main", "get_settings")),
            (InvokeResponse{false, "Command get_settings not found"}));
  EXPECT_EQ(fixture.fake->invoke(fixture.local_call("main", "desktop_ready")),
            (InvokeResponse{false, "Command desktop_ready ended without an answer"}));
  // Answered from a worker, delivered on the loop.
  auto async = fixture.fake->begin_invoke(fixture.local_call("main", "probe_server"));
  fixture.fake->run_until([&] { return async->answered(); });
  EXPECT_EQ(async->answers, (std::vector<InvokeResponse>{{true, "probed"}}));
}

TEST_F(BridgeTest, AppAndNotificationModuleCommands) {
  EXPECT_EQ(fixture.fake->invoke(fixture.local_call("main", "plugin:app|version")),
            (InvokeResponse{true, "0.1.0"}));
  EXPECT_EQ(fixture.fake->invoke(fixture.local_call("main", "plugin:app|name")),
            (InvokeResponse{true, "Vantu Desktop"}));
  EXPECT_EQ(fixture.fake->invoke(fixture.local_call("main", "plugin:app|identifier")),
            (InvokeResponse{true, "org.example.vantu"}));

  const auto notify =
      fixture.local_call("main", "plugin:notification|notify", Json{{"title", "Done"}});
  EXPECT_EQ(
      fixture.fake->invoke(fixture.local_call("main", "plugin:notification|is_permission_granted")),
      (InvokeResponse{true, false}));
  EXPECT_EQ(fixture.fake->invoke(notify),
            (InvokeResponse{false, "notifications are not available"}));

  struct Sink : NotificationSink {
    std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
      shown.emplace_back(title, body);
      if (title == "fail") return std::unexpected("daemon gone");
      return {};
    }
    std::vector<std::pair<std::string, std::string>> shown;
  };
  auto sink = std::make_shared<Sink>();
  fixture.handle().manage<NotificationSink>(sink);
  EXPECT_EQ(
      fixture.fake->invoke(fixture.local_call("main", "plugin:notification|request_permission")),
      (InvokeResponse{true, "granted"}));
  EXPECT_EQ(fixture.fake->invoke(fixture.local_call("main", "plugin:notification|notify",
                                                    Json{{"title", "Done"}, {"body", "b"}})),
            (InvokeResponse{true, nullptr}));
  EXPECT_EQ(fixture.fake->invoke(
                fixture.local_call("main", "plugin:notification|notify", Json{{"title", "fail"}})),
            (InvokeResponse{false, "daemon gone"}));
  ASSERT_EQ(sink->shown.size(), 2u);
  EXPECT_EQ(sink->shown[0], (std::pair<std::string, std::string>{"Done", "b"}));
  EXPECT_EQ(sink->shown[1], (std::pair<std::string, std::string>{"fail", ""}));
}

class WindowsTest : public ::testing::Test {
 protected:
  void build(WindowEventHandler handler) {
    fixture.build(AppBuilder{}
                      .facility(std::make_shared<RecordingFacility>("window-state", steps))
                      .on_window_event(std::move(handler)));
    fixture.fake->run_until_idle();
    steps.clear();
  }
  Window open(WindowOptions options) {
    auto window = fixture.handle().create_window(std::move(options));
    EXPECT_TRUE(window.has_value()) << window.error();
    return *window;
  }
  FakeApp fixture;
  Steps steps;
};

TEST_F(WindowsTest, CloseToTrayPreventsTheCloseOfMain) {
  build([&](const AppHandle&, const Window& window, WindowEvent& event) {
    auto* close = std::get_if<CloseRequested>(&event);
    if (window.label() == "main" && close) {
      close->prevent_close();
      (void)window.hide();
    }
  });
  open(window_options("main"));
  open(window_options("settings"));
  fixture.fake->request_close("main");
  EXPECT_FALSE(fixture.fake->window("main")->destroyed);
  EXPECT_FALSE(fixture.fake->window("main")->visible);
  // The hidden main window still counts as open.
  fixture.fake->request_close("settings");
  EXPECT_TRUE(fixture.fake->window("settings")->destroyed);
  EXPECT_EQ(fixture.fake->exit_code(), std::nullopt);
  EXPECT_EQ(steps, (Steps{"window-state main close", "window-state settings close",
                          "window-state settings destroyed"}));
  EXPECT_EQ(fixture.handle().windows().size(), 1u);
  EXPECT_FALSE(fixture.handle().get_window("settings").has_value());
}

TEST_F(WindowsTest, ClosingTheLastWindowEndsTheLoopWithZero) {
  int destroyed = 0;
  build([&](const AppHandle&, const Window&, WindowEvent& event) {
    if (std::holds_alternative<Destroyed>(event)) ++destroyed;
  });
  const Window main = open(window_options("main"));
  open(window_options("popup-0"));
  fixture.fake->request_close("popup-0");
  EXPECT_EQ(fixture.fake->exit_code(), std::nullopt);
  ASSERT_TRUE(main.close().has_value());
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(fixture.fake->exit_code(), 0);
  EXPECT_EQ(main.show().error(), "window main is closed");
  EXPECT_EQ(fixture.app->run(), 0);
}

TEST_F(WindowsTest, HandleOperationsAndLabels) {
  build(nullptr);
  auto options = window_options("main");
  options.visible = false;
  options.page = ExternalPage{"https://cloud.example.com/"};
  const Window main = open(options);
  EXPECT_EQ(fixture.handle().create_window(window_options("main")).error(),
            "a window with the label main already exists");
  fixture.fake->fail_next_window("no display");
  EXPECT_EQ(fixture.handle().create_window(window_options("settings")).error(), "no display");

  EXPECT_EQ(main.is_visible(), false);
  EXPECT_TRUE(main.show() && main.unminimize() && main.set_focus());
  EXPECT_EQ(main.is_visible(), true);
  EXPECT_EQ(main.url(), "https://cloud.example.com/");
  EXPECT_TRUE(main.set_badge_count(7));
  const auto record = fixture.fake->window("main");
  EXPECT_TRUE(record->focused);
  EXPECT_EQ(record->unminimize_calls, 1);
  EXPECT_EQ(fixture.fake->launcher_badge(), 7u);

  // From a worker, while the loop runs.
  std::thread worker([&] {
    EXPECT_TRUE(main.hide());
    fixture.handle().exit(3);
  });
  EXPECT_EQ(fixture.app->run(), 3);
  worker.join();
  EXPECT_FALSE(record->visible);
}

TEST_F(WindowsTest, WindowPoliciesReachTheHandlers) {
  build(nullptr);
  auto options = window_options("main");
  std::vector<std::string> seen;
  options.on_new_window = [&](const std::string& url, const NewWindowFeatures& features) {
    seen.push_back("new " + url);
    if (url == "https://cloud.example.com/call") {
      auto popup = window_options("popup-0");
      popup.page = ExternalPage{url};
      popup.related_to = "main";
      popup.inner_size = features.size.value_or(LogicalSize{1280, 860});
      return NewWindowResponse(NewWindowCreate{*fixture.handle().create_window(popup)});
    }
    return NewWindowResponse(NewWindowDeny{});
  };
  options.on_navigation = [&](const std::string& url) { return url.starts_with("https:"); };
  options.on_download = [&](DownloadEvent& event) {
    if (auto* requested = std::get_if<DownloadRequested>(&event))
      requested->destination = "/downloads/report (1).pdf";
    return true;
  };
  open(options);

  const auto created = fixture.fake->request_new_window(
      "main", "https://cloud.example.com/call", NewWindowFeatures{.size = LogicalSize{500, 400}});
  ASSERT_TRUE(std::holds_alternative<NewWindowCreate>(created));
  EXPECT_EQ(std::get<NewWindowCreate>(created).window.label(), "popup-0");
  EXPECT_EQ(fixture.fake->window("popup-0")->options.inner_size, (LogicalSize{500, 400}));
  EXPECT_EQ(fixture.fake->window("popup-0")->options.related_to, "main");
  EXPECT_TRUE(std::holds_alternative<NewWindowDeny>(
      fixture.fake->request_new_window("main", "about:blank")));
  // A window without handlers gets the defaults.
  EXPECT_TRUE(std::holds_alternative<NewWindowAllow>(
      fixture.fake->request_new_window("popup-0", "https://cloud.example.com/x")));
  EXPECT_TRUE(fixture.fake->request_navigation("popup-0", "ftp://x/"));

  EXPECT_TRUE(fixture.fake->request_navigation("main", "https://other.example/"));
  EXPECT_FALSE(fixture.fake->request_navigation("main", "ftp://files.example/"));
  DownloadEvent download = DownloadRequested{"https://cloud.example.com/r.pdf", "/tmp/r.pdf"};
  EXPECT_TRUE(fixture.fake->request_download("main", download));
  EXPECT_EQ(std::get<DownloadRequested>(download).destination, "/downloads/report (1).pdf");
  EXPECT_EQ(seen, (Steps{"new https://cloud.example.com/call", "new about:blank"}));
  EXPECT_EQ(fixture.handle()
                .create_window([] {
                  auto orphan = window_options("popup-1");
                  orphan.related_to = "gone";
                  return orphan;
                }())
                .error(),
            "no window gone to open from");
}

TEST(AppLoop, RunOnMainWaitFromAWorkerAndExitDoesNotWaitForWorkers) {
  Steps steps;
  FakeApp fixture;
  fixture.build(AppBuilder{}.facility(std::make_shared<RecordingFacility>("window-state", steps)));
  const AppHandle app = fixture.handle();
  auto gate = std::make_shared<std::latch>(1);
  std::atomic<bool> inline_on_main = false;
  app.run_on_main([&] { app.run_on_main_wait([&] { inline_on_main = app.is_main_thread(); }); });
  app.spawn([app, gate] {
    const bool on_main = app.run_on_main_wait([app] { return app.is_main_thread(); });
    app.exit(on_main ? 0 : 1);
    gate->wait();  // still running when the loop has ended
  });
  EXPECT_EQ(fixture.app->run(), 0);
  EXPECT_TRUE(inline_on_main);
  EXPECT_EQ(steps, (Steps{"window-state init", "window-state exit"}));
  gate->count_down();
}

TEST(AppLoop, RestartRunsTheExitStepsFirst) {
  Steps steps;
  FakeApp fixture;
  fixture.build(AppBuilder{}.facility(std::make_shared<RecordingFacility>("window-state", steps)));
  fixture.fake->run_until_idle();
  std::thread([app = fixture.handle()] { app.restart(); }).detach();
  EXPECT_EQ(fixture.app->run(), 0);
  EXPECT_EQ(fixture.fake->restart_calls(), 1);
  EXPECT_EQ(steps, (Steps{"window-state init", "window-state exit"}));
}

}  // namespace
}  // namespace vantu::shell
