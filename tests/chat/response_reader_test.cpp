#include "chat/upstream/response_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using chat::http1::ResponseReader;

struct Read {
  bool ok = true;
  std::string failure;
  long status = 0;
  std::string content_type;
  std::string body;
  bool done = false;
  bool reusable = false;
};

// Feeds the bytes in pieces of `step` (the whole at once for 0), then the end of the
// connection when `close` says so.
Read Feed(const std::string& bytes, size_t step, bool close) {
  ResponseReader reader;
  Read r;
  for (size_t at = 0; at < bytes.size() && r.ok;) {
    const size_t n = step == 0 ? bytes.size() : std::min(step, bytes.size() - at);
    r.ok = reader.Feed(std::string_view(bytes).substr(at, n), r.body);
    at += n;
  }
  if (r.ok && close) r.ok = reader.End(r.body);
  r.failure = reader.Failure();
  r.status = reader.Status();
  r.content_type = reader.ContentType();
  r.done = reader.Done();
  r.reusable = reader.Reusable();
  return r;
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  bool close;  // the connection ends after the bytes
  bool ok;
  long status;
  std::string body;
  bool done;
  bool reusable;
};

TEST(ResponseReader, FramingsInPiecesOfAnySize) {
  const std::string sse = "data: {\"a\":1}\n\n";
  const std::string gz = Gzip("data: hello\n\n");
  const Case cases[] = {
      {"length",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 15\r\n\r\n" + sse,
       false, true, 200, sse, true, true},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\ndata:\r\n"
       "a\r\n {\"a\":1}\n\n\r\n0\r\nX-T: 1\r\n\r\n",
       false, true, 200, "data: {\"a\":1}\n\n", true, true},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\n" + sse, true, true, 200, sse, true, false},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n"
       "HTTP/1.1 429 Too Many\r\nContent-Length: 2\r\n\r\n{}",
       false, true, 429, "{}", true, true},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
       false, true, 200, "x", true, false},
      {"HTTP/1.0 is not kept", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, true, 200,
       "x", true, false},
      {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false, true, 204,
       "", true, true},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, true, 200, "ok", true,
       true},
      {"gzip inflated",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
           "\r\n\r\n" + gz,
       false, true, 200, "data: hello\n\n", true, true},
      {"bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nxHTTP", false, true,
       200, "x", true, false},
      {"cut within the length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, false,
       200, "abc", false, false},
      {"cut within a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", true,
       false, 200, "abc", false, false},
      {"cut within the head", "HTTP/1.1 200 OK\r\nContent-Le", true, false, 200, "", false, false},
      {"nothing at all", "", true, false, 0, "", false, false},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, false, 0, "", false, false},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, false, 200, "", false,
       false},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       false, false, 200, "", false, false},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       false, 200, "", false, false},
      {"chunk longer than its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false, false, 200, "a",
       false, false},
      {"unsupported coding", "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n\r\nxx", false, false, 200,
       "", false, false},
      {"unsupported transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", false,
       false, 200, "", false, false},
      {"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", false, false, 101, "", false,
       false},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
      const Read r = Feed(c.bytes, step, c.close);
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      EXPECT_EQ(r.ok, c.ok) << r.failure;
      if (c.ok) {
        EXPECT_EQ(r.status, c.status);
      }
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.done, c.done);
      EXPECT_EQ(r.reusable, c.reusable);
      if (!c.ok) {
        EXPECT_FALSE(r.failure.empty());
      }
    }
  }
}

TEST(ResponseReader, ContentTypeAndTheBodyBeforeItsEnd) {
  ResponseReader reader;
  std::string body;
  ASSERT_TRUE(
      reader.Feed("HTTP/1.1 200 OK\r\ncontent-type:  text/event-stream \r\n"
                  "Transfer-Encoding: chunked\r\n\r\n6\r\ndata: ",
                  body));
  EXPECT_TRUE(reader.HeadDone());
  EXPECT_FALSE(reader.Done());
  EXPECT_EQ(reader.ContentType(), "text/event-stream");
  EXPECT_EQ(body, "data: ");
}

TEST(ResponseReader, AHeadPastTheLimitIsRefused) {
  ResponseReader reader;
  std::string body;
  std::string head = "HTTP/1.1 200 OK\r\n";
  bool ok = reader.Feed(head, body);
  const std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  for (size_t sent = head.size(); ok && sent <= chat::http1::kHeadLimit; sent += filler.size())
    ok = reader.Feed(filler, body);
  EXPECT_FALSE(ok);
  EXPECT_NE(reader.Failure().find("larger than"), std::string::npos) << reader.Failure();
}

TEST(ResponseReader, ACompressedBodyCutShortFails) {
  const std::string gz = Gzip(std::string(5000, 'x'));
  const Read r = Feed(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.substr(0, gz.size() / 2), 0, true);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.failure.find("compressed"), std::string::npos) << r.failure;
}

}  // namespace
