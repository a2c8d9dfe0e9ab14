#pragma once

// Opening URLs and folders with the desktop's default handler.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantu::shell {

struct Opener {
  virtual ~Opener() = default;
  // Hands an absolute URL to the default handler of its scheme.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // Opens a local file or folder, given by its absolute path, with its default handler.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
};

}  // namespace vantu::shell
