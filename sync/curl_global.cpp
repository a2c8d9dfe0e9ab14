#include "sync/curl_global.hpp"

#include <curl/curl.h>

namespace vantu::sync {

Status curl_global_ready() {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  return {};
}

}  // namespace vantu::sync
