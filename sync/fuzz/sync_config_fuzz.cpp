// The configuration reader on arbitrary file contents: never a crash, and an accepted file
// written back reads as the same record.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sync/file_io.hpp"
#include "sync/memory_credential_store.hpp"
#include "sync/sync_config.hpp"

namespace fs = std::filesystem;
using namespace vantu::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path folder = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path made = base / ("sync_config_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  fs::path path = folder / "config.json";
  if (!write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(data), size)))
    std::abort();
  MemoryCredentialStore store;
  auto config = load_config(path, store);
  if (!config) return 0;
  if (!save_config(path, *config, store)) std::abort();
  auto again = load_config(path, store);
  // The password now comes from the store; only where it is kept has changed.
  config->password_in_file = false;
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
