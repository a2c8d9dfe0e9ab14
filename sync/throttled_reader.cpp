#include "sync/throttled_reader.hpp"

#include <algorithm>

namespace vantu::sync {

Result<size_t> ThrottledReader::read(UploadSource& source, std::span<char> buffer) const {
  auto n = source.read(buffer.first(std::min(buffer.size(), kMaxPiece)));
  if (n && *n > 0 && limiter != nullptr) limiter->consume(*n);
  return n;
}

Status ThrottledReader::pass(std::span<const char> received,
                             const std::function<Status(std::span<const char>)>& sink) const {
  while (!received.empty()) {
    auto piece = received.first(std::min(received.size(), kMaxPiece));
    if (auto taken = sink(piece); !taken) return taken;
    if (limiter != nullptr) limiter->consume(piece.size());
    received = received.subspan(piece.size());
  }
  return {};
}

}  // namespace vantu::sync
