#pragma once

// The URLs and headers of WebDAV requests, built from the settings and the sync paths.

#include <string>
#include <string_view>
#include <vector>

namespace vantu::sync {

// The server address as the WebDAV URLs start: trimmed, without trailing "/", "https://" in
// front when it names no scheme; empty stays empty.
std::string normalize_base_url(std::string_view text);

// The scheme, host and port of a URL, lower-cased, the port filled in from the scheme; a text
// that is no URL stands for itself.
std::string url_origin(const std::string& url);

// The remote folder setting as segments: pieces between "/" trimmed, empty, "." and ".." dropped.
std::vector<std::string> split_segments(std::string_view text);

// A relative sync path as segments: empty, "." and ".." pieces dropped, the rest kept untrimmed,
// so names with blanks at their ends are addressed as listed.
std::vector<std::string> path_segments(std::string_view path);

// Every byte except ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);

// The media type of an upload, from the extension of the last "." in the whole path.
std::string content_type_for(std::string_view path);

// "Basic " and the Base64 of "email:password" (RFC 7617), for the Authorization header.
std::string basic_credentials(std::string_view email, std::string_view password);

}  // namespace vantu::sync
