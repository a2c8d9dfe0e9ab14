#include "shell/core/events.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shell/tests/fake_app.hpp"

namespace vantu::shell {
namespace {

using testing::FakeApp;
using testing::window_options;

TEST(PageListeners, ListenersBelongToTheirWindowAndEvent) {
  PageListeners listeners;
  const ListenerId a = listeners.listen("settings", "sync:status");
  const ListenerId b = listeners.listen("settings", "sync:status");
  const ListenerId c = listeners.listen("main", "sync:status");
  listeners.listen("settings", "other");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(listeners.listeners("settings", "sync:status"), (std::vector<ListenerId>{a, b}));
  EXPECT_EQ(listeners.windows_listening("sync:status"),
            (std::vector<std::string>{"main", "settings"}));
  EXPECT_FALSE(listeners.unlisten("main", a));  // another window's listener stays
  EXPECT_TRUE(listeners.unlisten("settings", a));
  EXPECT_FALSE(listeners.unlisten("settings", a));
  EXPECT_EQ(listeners.listeners("settings", "sync:status"), (std::vector<ListenerId>{b}));
  listeners.clear_window("settings");
  EXPECT_TRUE(listeners.listeners("settings", "sync:status").empty());
  EXPECT_EQ(listeners.listeners("main", "sync:status"), (std::vector<ListenerId>{c}));
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.build(AppBuilder{}.setup([](const AppHandle& app) -> std::expected<void, std::string> {
      for (const char* label : {"main", "settings"}) {
        auto window = app.create_window(window_options(label));
        if (!window) return std::unexpected(window.error());
      }
      return {};
    }));
    fixture.fake->run_until_idle();
  }

  ListenerId listen(const std::string& window, const std::string& event) {
    auto answer = fixture.fake->invoke(
        fixture.local_call(window, "plugin:event|listen", Json{{"event", event}, {"handler", 9}}));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value.get<ListenerId>();
  }

  FakeApp fixture;
};

TEST_F(EventsTest, EmitToReachesTheListenersOfThatWindowOnly) {
  const ListenerId first = listen("settings", "sync:status");
  const ListenerId second = listen("settings", "sync:status");
  listen("main", "sync:status");
  listen("settings", "desktop:pending");

  const Json status = {{"state", "idle"}, {"message", ""}};
  // From another thread, as the sync worker does.
  std::thread([app = fixture.handle(), status] {
    app.emit_to("settings", "sync:status", status);
  }).join();
  fixture.fake->run_until_idle();

  EXPECT_EQ(fixture.fake->window("settings")->delivered,
            (std::vector<EventDelivery>{{"sync:status", status, {first, second}}}));
  EXPECT_TRUE(fixture.fake->window("main")->delivered.empty());
}

TEST_F(EventsTest, UnlistenAndNewPagesStopDeliveries) {
  const ListenerId kept = listen("settings", "sync:status");
  const ListenerId removed = listen("settings", "sync:status");
  auto answer = fixture.fake->invoke(fixture.local_call(
      "settings", "plugin:event|unlisten", Json{{"event", "sync:status"}, {"eventId", removed}}));
  EXPECT_EQ(answer, (InvokeResponse{true, nullptr}));

  fixture.handle().emit_to("settings", "sync:status", 1);
  fixture.fake->run_until_idle();
  EXPECT_EQ(fixture.fake->window("settings")->delivered,
            (std::vector<EventDelivery>{{"sync:status", 1, {kept}}}));

  fixture.fake->load_page("settings", "fake-local://localhost/index.html");
  fixture.handle().emit_to("settings", "sync:status", 2);
  fixture.fake->run_until_idle();
  EXPECT_EQ(fixture.fake->window("settings")->delivered.size(), 1u);
}

TEST_F(EventsTest, EmitWithoutListenersOrWindowDeliversNothing) {
  fixture.handle().emit_to("settings", "sync:status", nullptr);
  fixture.handle().emit_to("popup-0", "sync:status", nullptr);
  fixture.fake->run_until_idle();
  EXPECT_TRUE(fixture.fake->window("settings")->delivered.empty());
}

TEST_F(EventsTest, ListenWithoutEventNameFails) {
  auto answer = fixture.fake->invoke(fixture.local_call("settings", "plugin:event|listen"));
  EXPECT_EQ(answer, (InvokeResponse{false,
                                    "invalid args `event` for command "
                                    "`plugin:event|listen`: command plugin:event|listen "
                                    "missing required key event"}));
}

TEST_F(EventsTest, PageEmitReachesPagesAndNativeListeners) {
  std::vector<Json> heard;
  fixture.handle().listen("settings:opened",
                          [&](const Json& payload) { heard.push_back(payload); });
  const ListenerId page = listen("main", "settings:opened");
  auto answer = fixture.fake->invoke(fixture.local_call(
      "settings", "plugin:event|emit", Json{{"event", "settings:opened"}, {"payload", {1, 2}}}));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(heard, (std::vector<Json>{Json{1, 2}}));
  EXPECT_EQ(fixture.fake->window("main")->delivered,
            (std::vector<EventDelivery>{{"settings:opened", Json{1, 2}, {page}}}));

  answer = fixture.fake->invoke(fixture.local_call(
      "settings", "plugin:event|emit_to", Json{{"target", "main"}, {"event", "settings:opened"}}));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(fixture.fake->window("main")->delivered.back(),
            (EventDelivery{"settings:opened", nullptr, {page}}));
  EXPECT_EQ(heard.size(), 1u);
}

TEST_F(EventsTest, NativeListenersRunOnTheEventLoop) {
  const AppHandle app = fixture.handle();
  std::vector<std::pair<Json, bool>> heard;
  const ListenerId id = app.listen("deep-link://new-url", [&](const Json& payload) {
    heard.emplace_back(payload, app.is_main_thread());
  });
  std::thread([app] { app.emit_native("deep-link://new-url", Json{"vantu://open/chat"}); }).join();
  EXPECT_TRUE(heard.empty());  // waits for the loop
  fixture.fake->run_until_idle();
  app.emit_native("deep-link://other", nullptr);
  app.unlisten(id);
  app.emit_native("deep-link://new-url", Json{"vantu://open/mail"});
  fixture.fake->run_until_idle();
  EXPECT_EQ(heard, (std::vector<std::pair<Json, bool>>{{Json{"vantu://open/chat"}, true}}));
}

}  // namespace
}  // namespace vantu::shell
