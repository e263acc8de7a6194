#pragma once
#include <boost/beast/http/message.hpp>

namespace http::detail {

// True unless the request names a transfer coding other than exactly "chunked": any
// other coding, a list of codings, a coding next to a Content-Length, or one in an
// HTTP/1.0 request. Such a body cannot be delimited the way every peer would agree on,
// so the rest of the connection cannot be trusted.
bool FramingIsExact(const boost::beast::http::request_header<>& request);

}  // namespace http::detail
