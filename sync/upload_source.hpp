#pragma once

// The bodies of uploads: a file read as it goes, or bytes in memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sync/result.hpp"

namespace vantu::sync {

// An upload body whose length is known before it is sent: a file read as it goes, or bytes
// held in memory.
struct UploadSource {
  // Opens only a regular file, never through a symbolic link, and never waits on a FIFO or a
  // device while finding out what the item is. Errors name the item as `name`.
  static Result<UploadSource> open_file(const std::filesystem::path& path, std::string_view name);
  // The same, naming the item by its path.
  static Result<UploadSource> open_file(const std::filesystem::path& path);
  static UploadSource from_bytes(std::string bytes);

  uint64_t length() const;
  // Fills at most buffer.size() bytes; 0 only at the end. A file is looked at before each
  // piece: once its size, last-write or status-change time differ from when it was opened,
  // reading fails, so that no mix of two versions is sent.
  Result<size_t> read(std::span<char> buffer);
  // Whether reading failed for that reason. Copies share the reading state.
  bool changed_while_read() const;
  // From now on every byte read goes into a SHA-256 (see ContentDigest), which `digest` ends
  // and gives.
  void start_digest();
  std::string digest();

  struct State;
  std::shared_ptr<State> state;

 private:
  Result<size_t> read_piece(std::span<char> buffer);
};

}  // namespace vantu::sync
