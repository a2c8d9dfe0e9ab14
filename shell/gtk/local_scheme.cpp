#include "shell/gtk/local_scheme.hpp"

#include <optional>

#include "base/percent.hpp"
#include "shell/core/url.hpp"

namespace vantu::shell {
namespace {

// The table's key for a request: the percent-decoded path; none for another host.
std::optional<std::string> asset_path(std::string_view uri) {
  auto url = parse_url(uri);
  if (!url || url->scheme != local_scheme || !url->host || serialize(*url->host) != local_host)
    return std::nullopt;
  return base::percent_decode(pathname(*url));
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            std::string_view content_type) {
  const auto size = static_cast<gint64>(body.size());
  // The buffer moves into the bytes object, which frees it when the engine is done.
  auto* owned = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The content type alone does not reach the page's fetch(); the header list does. The
  // response takes the list.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const EmbeddedAssetTable*>(data);
  auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string> body = path ? assets->get(*path) : std::nullopt;
  if (!body) {
    finish(request, 404, "Not Found", "Not Found", "text/plain");
    return;
  }
  finish(request, 200, "OK", std::move(*body), mime_type_for(*path));
}

}  // namespace

std::string local_origin() {
  std::string origin(local_scheme);
  origin += "://";
  origin += local_host;
  return origin;
}

std::string local_page_url(std::string_view path) {
  std::string url = local_origin();
  url += '/';
  url += path;
  return url;
}

bool is_local_page_url(std::string_view url) {
  return asset_path(url).has_value();
}

void register_local_scheme(WebKitWebContext* context, const EmbeddedAssetTable* assets) {
  const std::string scheme(local_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         const_cast<EmbeddedAssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vantu::shell
