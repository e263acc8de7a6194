#pragma once
// Owning handles for libcurl objects, and the small calls every user of them makes.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "utils/c_handle.hpp"

namespace chat::curl {

using Easy = utils::CHandle<CURL, curl_easy_cleanup>;
using Multi = utils::CHandle<CURLM, curl_multi_cleanup>;
using ShareHandle = utils::CHandle<CURLSH, curl_share_cleanup>;
using Slist = utils::CHandle<curl_slist, curl_slist_free_all>;
using Url = utils::CHandle<CURLU, curl_url_cleanup>;

// Sets one option; a refusal leaves curl's reason in failure.
template <class V>
bool Set(CURL* easy, CURLoption option, V value, std::string& failure) {
  if (CURLcode rc = curl_easy_setopt(easy, option, value); rc != CURLE_OK) {
    failure = curl_easy_strerror(rc);
    return false;
  }
  return true;
}

// One part of a parsed URL; empty when it has none.
inline std::string Part(CURLU* url, CURLUPart what, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, what, &raw, flags) != CURLUE_OK || !raw) return {};
  std::string part(raw);
  curl_free(raw);
  return part;
}

}  // namespace chat::curl
