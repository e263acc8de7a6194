#pragma once
// Owning handles for libcurl objects.
#include <curl/curl.h>

#include "utils/c_handle.hpp"

namespace chat::curl {

using Easy = utils::CHandle<CURL, curl_easy_cleanup>;
using Multi = utils::CHandle<CURLM, curl_multi_cleanup>;
using ShareHandle = utils::CHandle<CURLSH, curl_share_cleanup>;
using Slist = utils::CHandle<curl_slist, curl_slist_free_all>;

}  // namespace chat::curl
