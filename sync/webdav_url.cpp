#include "sync/webdav_url.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/relative_path.hpp"
#include "base/utf8.hpp"

namespace vantu::sync {
namespace {

template <class Keep>
std::vector<std::string> split_at_slash(std::string_view text, Keep transform) {
  std::vector<std::string> segments;
  base::for_each_segment(text, [&](std::string_view segment) {
    std::string_view piece = transform(segment);
    if (!piece.empty() && piece != "." && piece != "..") segments.emplace_back(piece);
    return true;
  });
  return segments;
}

}  // namespace

std::string normalize_base_url(std::string_view text) {
  std::string_view trimmed = base::trim_unicode_space(text);
  while (!trimmed.empty() && trimmed.back() == '/')
    trimmed.remove_suffix(1);
  if (trimmed.empty()) return {};
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  return "https://" + std::string(trimmed);
}

std::vector<std::string> split_segments(std::string_view text) {
  return split_at_slash(text, base::trim_unicode_space);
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
    bool unreserved = base::is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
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
    const std::string extension = base::ascii_lower(path.substr(dot));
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
    uint32_t group = uint32_t{static_cast<unsigned char>(plain[i])} << 16;
    if (i + 1 < plain.size()) group |= uint32_t{static_cast<unsigned char>(plain[i + 1])} << 8;
    if (i + 2 < plain.size()) group |= static_cast<unsigned char>(plain[i + 2]);
    encoded += kAlphabet[(group >> 18) & 0x3F];
    encoded += kAlphabet[(group >> 12) & 0x3F];
    encoded += i + 1 < plain.size() ? kAlphabet[(group >> 6) & 0x3F] : '=';
    encoded += i + 2 < plain.size() ? kAlphabet[group & 0x3F] : '=';
  }
  return encoded;
}

std::string url_origin(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return url;
  std::string origin = url;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      origin = fmt::format("{}://{}:{}", base::ascii_lower(scheme), base::ascii_lower(host), port);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

}  // namespace vantu::sync
