// The state-file readers on arbitrary bytes: never a crash, and whatever they accept survives a
// write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/json_text.hpp"
#include "sync/state_records.hpp"

namespace {

using namespace vantu::sync;

template <class Read, class Write>
void round_trip(const Json& document, Read read, Write write) {
  auto first = read(document);
  if (!first) return;
  auto again = parse_json_strict(pretty_json(write(*first)));
  if (!again) std::abort();
  auto second = read(*again);
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  round_trip(*document, pairing_from_json, pairing_to_json);
  round_trip(*document, activity_from_json, activity_to_json);
  round_trip(*document, conflicts_from_json, conflicts_to_json);
  return 0;
}
