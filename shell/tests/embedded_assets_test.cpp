#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/core/embedded_assets.hpp"

namespace vantu::shell {

EmbeddedAssetTable test_assets();

namespace {

namespace fs = std::filesystem;

const fs::path fixture = fs::path(VANTU_SOURCE_DIR) / "shell/tests/fixtures/assets";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, HoldEveryFixtureFileByteForByte) {
  std::vector<std::string> expected_paths;
  for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
    if (!entry.is_regular_file()) continue;
    auto key = "/" + entry.path().lexically_relative(fixture).generic_string();
    expected_paths.push_back(key);
    auto bytes = file_bytes(entry.path());
    auto unpacked = test_assets().get(key);
    ASSERT_TRUE(unpacked) << key;
    EXPECT_EQ(*unpacked, bytes) << key;
    EXPECT_EQ(test_assets().find(key)->size, bytes.size()) << key;
  }
  std::ranges::sort(expected_paths);
  std::vector<std::string> table_paths;
  for (const auto& asset : test_assets().assets)
    table_paths.emplace_back(asset.path);
  EXPECT_EQ(table_paths, expected_paths);
  EXPECT_GE(table_paths.size(), 6u);
}

TEST(EmbeddedAssets, KeepFilesCompressed) {
  const auto* binary = test_assets().find("/nested/deeper/bytes.bin");
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->size, 768u);
  EXPECT_LT(binary->compressed.size(), 400u) << "three repeats of 256 bytes compress well";
  const auto* empty = test_assets().find("/nested/empty.txt");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(test_assets().get("/nested/empty.txt"), std::string());
}

TEST(EmbeddedAssets, KeysAreExact) {
  const std::string_view misses[] = {
      "index.html",
      "/INDEX.HTML",
      "/Index.html",
      "/",
      "",
      "/index.htm",
      "/index.html/",
      "//index.html",
      "/./index.html",
      "/main",
      "/main.j",
      "/nested",
      "/nested/",
      "nested/empty.txt",
      std::string_view("/index.html\0", 12),
  };
  for (auto path : misses) {
    EXPECT_EQ(test_assets().find(path), nullptr) << path;
    EXPECT_FALSE(test_assets().get(path)) << path;
  }
  const char* hits[] = {"/index.html", "/main.js", "/main.json",
                        "/nested/\xC3\xBCn\xC3\xAF c\xC3\xB6\x64\xC3\xA9 & spaces.txt"};
  for (const char* path : hits)
    EXPECT_TRUE(test_assets().get(path)) << path;
}

TEST(EmbeddedAssets, StreamThatDoesNotUnpackToItsSizeGivesNothing) {
  const auto* original = test_assets().find("/index.html");
  ASSERT_NE(original, nullptr);
  std::vector<std::uint8_t> corrupt(original->compressed.begin(), original->compressed.end());
  corrupt[corrupt.size() / 2] ^= 0xff;
  std::vector<std::uint8_t> truncated(original->compressed.begin(), original->compressed.end() - 4);
  const EmbeddedAsset assets[] = {
      {"/corrupt", corrupt, original->size},
      {"/larger", original->compressed, original->size + 1},
      {"/smaller", original->compressed, original->size - 1},
      {"/truncated", truncated, original->size},
  };
  EmbeddedAssetTable table{assets};
  for (const auto& asset : assets)
    EXPECT_FALSE(table.get(asset.path)) << asset.path;
}

TEST(MimeTypeFor, NamesTheTypesOfPageFiles) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/main.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/icon.svg", "image/svg+xml"},
      {"/data/config.json", "application/json"},
      {"/icons/32x32.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/shell.d.ts", "application/typescript"},
      {"/UPPER.HTML", "text/html"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/folder.html/file", "application/octet-stream"},
      {"/.js", "text/javascript"},
      {"/", "application/octet-stream"},
  };
  for (auto [path, type] : cases)
    EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace vantu::shell
