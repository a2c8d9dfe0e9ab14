/*
 * Tests tray-image checking and the fake tray icon. check_tray_image accepts PNG bytes that start
 * with the PNG signature, or RGBA pixels with exactly width times height times four bytes.
 * FakeTrayIcon::create checks the icon and refuses duplicate menu item ids, then holds the menu,
 * icon and tooltip. choose, click and fire_icon_event stand in for the user and call the
 * on_menu_event and on_icon_event callbacks from the options. TrayMenuItemHandle changes one item
 * by id through the tray.
 */
#include "shell/core/tray.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/fake/fake_tray.hpp"

namespace vantu::shell {
namespace {

PngImage png_with_signature() {
  // This passes the check although no image data follows the signature and the first chunk length.
  return PngImage{.bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}};
}

TEST(TrayImageCheck, AcceptsPngSignaturesAndWholePixelRows) {
  struct Case {
    const char* name;
    TrayImage image;
    std::optional<std::string> error;
  };
  // RGBA needs four bytes per pixel, so 2x1 needs 8. A zero dimension is refused before any byte
  // count. 65536 times 16384 times 4 is 4294967296, which is reported exactly, so the size is not
  // computed in 32 bits.
  const std::vector<Case> cases = {
      {"png", png_with_signature(), std::nullopt},
      {"empty png", PngImage{}, "tray image is not a PNG file"},
      {"short png", PngImage{.bytes = {0x89, 'P', 'N', 'G'}}, "tray image is not a PNG file"},
      {"jpeg", PngImage{.bytes = {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F'}},
       "tray image is not a PNG file"},
      {"rgba 2x1", RgbaPixels{.width = 2, .height = 1, .pixels = std::vector<std::uint8_t>(8)},
       std::nullopt},
      {"rgba one byte short",
       RgbaPixels{.width = 2, .height = 1, .pixels = std::vector<std::uint8_t>(7)},
       "tray image of 2x1 pixels needs 8 bytes, has 7"},
      {"rgba 0 wide", RgbaPixels{.width = 0, .height = 4},
       "tray image of 0x4 pixels has no pixels"},
      {"rgba sizes overflowing 32 bits",
       RgbaPixels{.width = 65536, .height = 16384, .pixels = std::vector<std::uint8_t>(0)},
       "tray image of 65536x16384 pixels needs 4294967296 bytes, has 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_tray_image(c.image);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), *c.error);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }
}

// Holds what the callbacks receive. The callbacks capture it by reference, so it must outlive the
// tray.
struct Recorded {
  std::vector<TrayIconEvent> icon_events;
  std::vector<std::string> menu_events;
};

// Six entries: four items and two separators, with "sync-status" created disabled.
TrayIconOptions options_for(Recorded& recorded) {
  return TrayIconOptions{
      .id = "main",
      .icon = png_with_signature(),
      .tooltip = "Vantu",
      .menu = {.items = {{.id = "open", .text = "Open Vantu"},
                         tray_menu_separator(),
                         {.id = "sync-status", .text = "Drive sync: idle", .enabled = false},
                         {.id = "sync-now", .text = "Sync now"},
                         tray_menu_separator(),
                         {.id = "quit", .text = "Quit"}}},
      .on_icon_event = [&recorded](const TrayIconEvent& e) { recorded.icon_events.push_back(e); },
      .on_menu_event =
          [&recorded](const TrayMenuEvent& e) { recorded.menu_events.push_back(e.id); },
  };
}

class FakeTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    auto created = FakeTrayIcon::create(options_for(recorded_));
    ASSERT_TRUE(created) << created.error();
    tray_ = *created;
  }

  Recorded recorded_;
  std::shared_ptr<FakeTrayIcon> tray_;
};

TEST(FakeTrayCreate, RefusesADuplicateItemIdAndABadIcon) {
  Recorded recorded;
  TrayIconOptions duplicate = options_for(recorded);
  // Appending a second "sync-now" makes create fail with an error naming the repeated id.
  duplicate.menu.items.push_back({.id = "sync-now", .text = "Again"});
  const auto refused = FakeTrayIcon::create(std::move(duplicate));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tray menu item id \"sync-now\" is used twice");

  TrayIconOptions bad_icon = options_for(recorded);
  // A GIF header is refused with the same message check_tray_image gives.
  bad_icon.icon = PngImage{.bytes = {'G', 'I', 'F', '8', '9', 'a', 0, 0}};
  const auto no_icon = FakeTrayIcon::create(std::move(bad_icon));
  ASSERT_FALSE(no_icon);
  EXPECT_EQ(no_icon.error(), "tray image is not a PNG file");
}

TEST_F(FakeTrayTest, KeepsTheMenuInOrderWithSeparators) {
  const auto& items = tray_->menu_items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].text, "Open Vantu");
  EXPECT_TRUE(items[1].separator);
  EXPECT_FALSE(items[2].enabled);
  EXPECT_TRUE(items[4].separator);
  EXPECT_EQ(items[5].id, "quit");
  // Separators have no id that can be found, so looking up the empty id finds nothing.
  EXPECT_EQ(tray_->find_item(""), nullptr) << "separators are not items";
}

TEST_F(FakeTrayTest, HandlesChangeTheItemTheMenuShows) {
  auto status = TrayMenuItemHandle::of(tray_, "sync-status");
  auto now = TrayMenuItemHandle::of(tray_, "sync-now");
  ASSERT_TRUE(status && now);
  const TrayMenuItemHandle copy = *status;

  // Handles, including a copy, change the item inside the tray. Setting the text leaves the
  // enabled flag alone, and the reverse also holds.
  ASSERT_TRUE(copy.set_text("Drive sync: Syncing…"));
  ASSERT_TRUE(now->set_enabled(false));

  EXPECT_EQ(tray_->find_item("sync-status")->text, "Drive sync: Syncing…");
  EXPECT_FALSE(tray_->find_item("sync-status")->enabled);
  EXPECT_EQ(tray_->find_item("sync-now")->text, "Sync now");
  EXPECT_FALSE(tray_->find_item("sync-now")->enabled);
}

TEST_F(FakeTrayTest, UnknownItemsAndAGoneTrayAreErrors) {
  const auto missing = TrayMenuItemHandle::of(tray_, "sync-later");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tray menu has no item \"sync-later\"");
  // Ids are case-sensitive, and "Quit" is the item's text, not its id. A failed change leaves the
  // text as it was.
  const auto wrong_case = tray_->set_item_text("Quit", "Leave");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error(), "tray menu has no item \"Quit\"");
  EXPECT_EQ(tray_->find_item("quit")->text, "Quit");

  auto quit = TrayMenuItemHandle::of(tray_, "quit");
  ASSERT_TRUE(quit);
  // Once the test drops its pointer to the tray, the handle reports the item as gone rather than
  // keeping the tray alive.
  tray_.reset();
  const auto gone = quit->set_text("Leave");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "tray menu item \"quit\" is gone");
  EXPECT_FALSE(quit->set_enabled(false));
}

TEST_F(FakeTrayTest, ARefusedIconLeavesTheOldOne) {
  const RgbaPixels red{.width = 1, .height = 1, .pixels = {255, 0, 0, 255}};
  ASSERT_TRUE(tray_->set_icon(red));
  ASSERT_TRUE(std::holds_alternative<RgbaPixels>(tray_->icon()));

  // A 2x2 image needs 16 bytes and gets 4, and an empty PNG is refused too. Both refusals leave
  // the red icon in place.
  EXPECT_FALSE(tray_->set_icon(RgbaPixels{.width = 2, .height = 2, .pixels = {1, 2, 3, 4}}));
  EXPECT_FALSE(tray_->set_icon(PngImage{}));
  EXPECT_EQ(std::get<RgbaPixels>(tray_->icon()).pixels, red.pixels);

  ASSERT_TRUE(tray_->set_tooltip("Vantu — 12 unread"));
  EXPECT_EQ(tray_->tooltip(), "Vantu — 12 unread");
}

TEST_F(FakeTrayTest, OnlyEnabledItemsOfTheMenuReachTheProgram) {
  // The disabled "sync-status", the empty id, an unknown id and a wrong-case id are all ignored.
  // After "open" is disabled and "sync-status" enabled, only the two enabled choices are recorded,
  // in order.
  tray_->choose("open");
  tray_->choose("sync-status");
  tray_->choose("");
  tray_->choose("nowhere");
  tray_->choose("OPEN");
  ASSERT_TRUE(tray_->set_item_enabled("open", false));
  tray_->choose("open");
  ASSERT_TRUE(tray_->set_item_enabled("sync-status", true));
  tray_->choose("sync-status");
  EXPECT_EQ(recorded_.menu_events, (std::vector<std::string>{"open", "sync-status"}));
}

TEST(FakeTrayHandler, MayChangeTheItemItWasCalledFor) {
  Recorded recorded;
  TrayIconOptions options = options_for(recorded);
  std::shared_ptr<FakeTrayIcon> tray;
  // The handler changes the tray from inside the callback, so choose must allow that reentry. The
  // tray pointer is set after create and before the first choose.
  options.on_menu_event = [&](const TrayMenuEvent& event) {
    ASSERT_TRUE(tray->set_item_text(event.id, std::string(200, 'x')));
    recorded.menu_events.push_back(event.id);
  };
  tray = *FakeTrayIcon::create(std::move(options));
  tray->choose("sync-now");
  EXPECT_EQ(recorded.menu_events, (std::vector<std::string>{"sync-now"}));
  EXPECT_EQ(tray->find_item("sync-now")->text, std::string(200, 'x'));
}

TEST_F(FakeTrayTest, IconEventsCarryTheIconIdAndThePosition) {
  // Every icon event carries the id "main" from the options. The position passes through
  // unchanged, negative coordinates included.
  tray_->click(MouseButton::left, MouseButtonState::down, {.x = 10, .y = 20});
  tray_->click(MouseButton::left, MouseButtonState::up, {.x = 10, .y = 20});
  tray_->fire_icon_event({.kind = TrayIconEventKind::leave, .position = {.x = -3, .y = 7}});
  ASSERT_EQ(recorded_.icon_events.size(), 3u);
  for (const TrayIconEvent& event : recorded_.icon_events)
    EXPECT_EQ(event.id, "main");
  EXPECT_EQ(recorded_.icon_events[0].state, MouseButtonState::down);
  EXPECT_EQ(recorded_.icon_events[1].state, MouseButtonState::up);
  EXPECT_EQ(recorded_.icon_events[1].position.y, 20);
  EXPECT_EQ(recorded_.icon_events[2].kind, TrayIconEventKind::leave);
  EXPECT_EQ(recorded_.icon_events[2].position.x, -3);
}

}  // namespace
}  // namespace vantu::shell
