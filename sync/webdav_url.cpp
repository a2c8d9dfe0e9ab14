#include "sync/webdav_url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace vantu::sync {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed UTF-8 sequence at `text[at]` and its length.
std::optional<std::pair<char32_t, size_t>> decode_at(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return std::pair{char32_t{lead}, size_t{1}};
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return std::nullopt;
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, length};
}

// The start of the UTF-8 sequence that ends just before `end`, when it is white space.
std::optional<size_t> space_before(std::string_view text, size_t end) {
  for (size_t length = 1; length <= 4 && length <= end; ++length) {
    auto decoded = decode_at(text, end - length);
    if (decoded && decoded->second == length) {
      if (is_unicode_space(decoded->first)) return end - length;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view trim_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = decode_at(text, begin);
    if (!decoded || !is_unicode_space(decoded->first)) break;
    begin += decoded->second;
  }
  size_t end = text.size();
  while (end > begin) {
    auto start = space_before(text, end);
    if (!start || *start < begin) break;
    end = *start;
  }
  return text.substr(begin, end - begin);
}

template <class Keep>
std::vector<std::string> split_at_slash(std::string_view text, Keep transform) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view piece = transform(text.substr(start, slash - start));
    if (!piece.empty() && piece != "." && piece != "..") segments.emplace_back(piece);
    start = slash + 1;
  }
  return segments;
}

}  // namespace

std::string normalize_base_url(std::string_view text) {
  std::string_view trimmed = trim_space(text);
  while (!trimmed.empty() && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  if (trimmed.empty()) return {};
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "https://" + std::string(trimmed);
}

std::vector<std::string> split_segments(std::string_view text) {
  return split_at_slash(text, trim_space);
}

std::vector<std::string> path_segments(std::string_view path) {
  return split_at_slash(path, [](std::string_view piece) { return piece; });
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".md", "text/markdown"},
      {".js", "text/javascript"},
      {".txt", "text/plain"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".zip", "application/zip"},
      {".html", "text/html"},
      {".json", "application/json"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(path.substr(dot));
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string basic_credentials(std::string_view email, std::string_view password) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string plain = std::string(email) + ":" + std::string(password);
  std::string encoded = "Basic ";
  for (size_t i = 0; i < plain.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(plain[i]) << 16;
    if (i + 1 < plain.size()) group |= static_cast<unsigned char>(plain[i + 1]) << 8;
    if (i + 2 < plain.size()) group |= static_cast<unsigned char>(plain[i + 2]);
    encoded += kAlphabet[(group >> 18) & 0x3F];
    encoded += kAlphabet[(group >> 12) & 0x3F];
    encoded += i + 1 < plain.size() ? kAlphabet[(group >> 6) & 0x3F] : '=';
    encoded += i + 2 < plain.size() ? kAlphabet[group & 0x3F] : '=';
  }
  return encoded;
}

}  // namespace vantu::sync
