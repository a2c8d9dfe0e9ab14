#include "shell/core/window_geometry.hpp"

#include <gtest/gtest.h>

#include "shell/core/desktop_files.hpp"
#include "tests/support/temp_folder.hpp"

namespace vantu::shell {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t program_flags = 0x37;

bool not_a_popup(std::string_view label) {
  return !label.starts_with("popup-");
}

TEST(WindowStates, MalformedTextReadsAsNoWindowsAndBadEntriesAreDropped) {
  for (std::string_view text : {"", "not json", "[]", "{\"main\":{}", "null"})
    EXPECT_TRUE(parse_window_states(text).empty()) << text;

  auto states = parse_window_states(R"({
    "main": {"width": 800, "height": 600, "x": -20, "y": 10, "maximized": true},
    "negative width": {"width": -1},
    "huge x": {"x": 3000000000},
    "string flag": {"fullscreen": "yes"},
    "not an object": 5,
    "settings": {"decorated": false, "extra": "ignored"}
  })");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.at("main"), (WindowGeometry{800, 600, -20, 10, true, true, true, false}));
  EXPECT_EQ(states.at("settings"), (WindowGeometry{0, 0, 0, 0, false, true, false, false}));
}

TEST(WindowStates, WrittenTextReadsBackTheSame) {
  WindowGeometryMap states{{"main", {1280, 860, -5, 2147483647, false, false, true, true}},
                           {"settings", {460, 640, 0, 0, true, true, false, false}}};
  EXPECT_EQ(parse_window_states(window_states_json(states)), states);
}

TEST(WindowStates, OnlyTheFlaggedPropertiesAreTakenAndRestored) {
  const WindowGeometry stored{800, 600, 1, 2, false, true, true, false};
  const WindowGeometry current{1000, 700, 30, 40, false, false, false, true};
  auto updated = updated_geometry(stored, current, program_flags & ~window_state_flag::fullscreen);
  // Full screen is not flagged, visibility is not among the program's properties.
  EXPECT_EQ(updated, (WindowGeometry{800, 600, 1, 2, false, true, false, false}));

  auto normal =
      updated_geometry(stored, {1000, 700, 30, 40, false, false, false, false}, program_flags);
  EXPECT_EQ(normal, (WindowGeometry{1000, 700, 30, 40, false, true, false, false}));

  auto restore = restore_values(normal, program_flags);
  EXPECT_EQ(restore, (WindowRestore{WindowSize{1000, 700}, WindowPosition{30, 40}, false,
                                    std::nullopt, false, false}));
  EXPECT_EQ(restore_values(normal, window_state_flag::visible), (WindowRestore{.visible = true}));
  EXPECT_FALSE(restore_values(WindowGeometry{0, 600}, program_flags).size);
}

TEST(WindowStates, AMaximizedWindowKeepsItsNormalSizeAndPosition) {
  const WindowGeometry stored{800, 600, 1, 2, false, true, true, false};
  auto maximized =
      updated_geometry(stored, {1920, 1080, 0, 0, true, true, true, false}, program_flags);
  EXPECT_EQ(maximized, (WindowGeometry{800, 600, 1, 2, true, true, true, false}));
  auto fullscreen =
      updated_geometry(stored, {1920, 1080, 0, 0, false, true, true, true}, program_flags);
  EXPECT_EQ(fullscreen, (WindowGeometry{800, 600, 1, 2, false, true, true, true}));
}

class WindowGeometryFile : public ::testing::Test {
 protected:
  fs::path file() const { return folder_ / ".window-state.json"; }

  const vantu::testing::TempFolder temp_{"window-geometry-test"};
  const fs::path folder_ = temp_.path() / "data";
};

TEST_F(WindowGeometryFile, SavedWindowsComeBackInTheNextRunAndPopupsAreNotTracked) {
  {
    WindowGeometryStore store(file(), program_flags, not_a_popup);
    EXPECT_FALSE(store.restore("main"));
    store.record("main", {1280, 860, 10, 20, false, true, true, false});
    store.record("popup-1", {900, 600, 0, 0, false, true, true, false});
    EXPECT_FALSE(store.tracks("popup-1"));
    EXPECT_TRUE(store.tracks("popup"));
    EXPECT_TRUE(store.tracks("Popup-1"));
    ASSERT_TRUE(store.save());
  }
  WindowGeometryStore next(file(), program_flags, not_a_popup);
  EXPECT_EQ(next.states().size(), 1u);
  EXPECT_EQ(next.restore("main"), (WindowRestore{WindowSize{1280, 860}, WindowPosition{10, 20},
                                                 false, std::nullopt, true, false}));
  EXPECT_FALSE(next.restore("popup-1"));
}

TEST_F(WindowGeometryFile, WindowsNotOpenedThisRunAreKeptOnSave) {
  ASSERT_TRUE(write_text_file_atomic(file(), R"({"settings": {"width": 460, "height": 640}})"));
  WindowGeometryStore store(file(), program_flags, nullptr);
  store.record("main", {1000, 700, 0, 0, false, true, true, false});
  ASSERT_TRUE(store.save());
  WindowGeometryStore next(file(), program_flags, nullptr);
  ASSERT_EQ(next.states().size(), 2u);
  EXPECT_EQ(next.states().at("settings").width, 460u);
}

TEST_F(WindowGeometryFile, ABadFileOpensEmptyAndIsReplacedBySave) {
  ASSERT_TRUE(write_text_file_atomic(file(), "{\"main\": {\"width\": 1"));
  WindowGeometryStore store(file(), program_flags, nullptr);
  EXPECT_TRUE(store.states().empty());
  store.record("main", {640, 480, 0, 0, false, true, true, false});
  ASSERT_TRUE(store.save());
  EXPECT_EQ(WindowGeometryStore(file(), program_flags, nullptr).states().size(), 1u);
}

TEST_F(WindowGeometryFile, ASaveThatCannotWriteIsAnErrorText) {
  fs::create_directories(file());
  WindowGeometryStore store(file(), program_flags, nullptr);
  store.record("main", {640, 480, 0, 0, false, true, true, false});
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace vantu::shell
