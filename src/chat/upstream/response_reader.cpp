/*
 * A push parser for one response. Feed hands arriving bytes to head() up to the blank line and
 * then to body(), and each step returns how many bytes it took so that the loop can go on with the
 * rest. headEnd() chooses the framing that body() follows, emit() sends data through the inflater
 * if there is one, and finish() or End() completes the response. Failure is final: once state_ is
 * Failed, Feed and End both return false.
 */
#include "chat/upstream/response_reader.hpp"

#include <boost/beast/core/string.hpp>
#include <charconv>
#include <vector>

#include "utils/trim.hpp"

namespace chat::http1 {

namespace {
// A chunk-size line: hex digits and perhaps extensions; anything longer is not one.
constexpr size_t kChunkLineLimit = 1024;
// Larger than any answer could be; keeps the arithmetic far from overflow.
constexpr unsigned long long kSizeLimit = 1ull << 48;

using boost::beast::iequals;

// from_chars has to consume the whole text, so "12" passes while "", "+12", "12 " and "12, 12" do
// not. value may have been written even when the result is false.
bool ParseDecimal(std::string_view text, unsigned long long& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value < kSizeLimit;
}

// How often token stands in a comma list.
size_t CountToken(std::string_view list, std::string_view token) {
  size_t n = 0;
  while (!list.empty()) {
    auto comma = list.find(',');
    // Without a further comma substr takes the whole rest, so the last element is compared before
    // the loop breaks.
    n += iequals(utils::TrimAscii(list.substr(0, comma)), token);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return n;
}

// The list's elements other than "identity", which changes nothing.
std::vector<std::string_view> Codings(std::string_view list) {
  // The views point into the caller's string, which must outlive them. Empty elements are skipped
  // as well: "gzip, , identity" yields gzip alone.
  std::vector<std::string_view> codings;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view one = utils::TrimAscii(list.substr(0, comma));
    if (!one.empty() && !iequals(one, "identity")) codings.push_back(one);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return codings;
}
}  // namespace

ResponseReader::ResponseReader() = default;
ResponseReader::~ResponseReader() = default;
ResponseReader::ResponseReader(ResponseReader&&) noexcept = default;
ResponseReader& ResponseReader::operator=(ResponseReader&&) noexcept = default;

// Returns false so that callers can record the reason and leave in one statement.
bool ResponseReader::fail(std::string why) {
  state_ = State::Failed;
  failure_ = std::move(why);
  return false;
}

bool ResponseReader::Reusable() const {
  // Bytes after the end would be read as the start of the next answer, so extra_ rules out reuse.
  return state_ == State::Done && keep_alive_ && !extra_ && framing_ != Framing::Close;
}

bool ResponseReader::Feed(std::string_view bytes, std::string& out) {
  if (!bytes.empty()) touched_ = true;
  while (!bytes.empty()) {
    switch (state_) {
      case State::Head:
        // The head may end in the middle of bytes; the next turn of the loop then gives the
        // remainder to body(), so a read holding both needs no special case.
        bytes.remove_prefix(head(bytes));
        break;
      case State::Body:
        bytes.remove_prefix(body(bytes, out));
        break;
      case State::Done:
        // The response itself is complete, so this is still a success; the surplus is dropped and
        // only Reusable() is affected.
        extra_ = true;
        return true;
      case State::Failed:
        return false;
    }
  }
  return state_ != State::Failed;
}

bool ResponseReader::End(std::string& out) {
  switch (state_) {
    case State::Done:
      return true;
    case State::Failed:
      return false;
    case State::Head:
      return fail(touched_ ? "the upstream closed the connection within the response header"
                           : "Empty reply from server");
    case State::Body:
      break;
  }
  // With a length or chunks, finish() would already have set Done had the body been whole, so
  // ending here means it was cut. Only Framing::Close may end with the connection.
  if (framing_ != Framing::Close)
    return fail(framing_ == Framing::Chunked
                    ? "transfer closed with outstanding read data remaining"
                    : "transfer closed with " + std::to_string(length_) +
                          " bytes remaining to read");
  (void)out;
  if (inflater_ && !inflater_->Complete()) return fail("the compressed body ends early");
  state_ = State::Done;
  return true;
}

// Joins a line from pieces: "HTTP/1.1 20" is kept in line_ and leaves line unset, and "0 OK\r\n"
// then completes it. A line wholly inside bytes is not copied, so the result points into either
// bytes or line_ and must be used before line_ is cleared.
size_t ResponseReader::nextLine(std::string_view bytes, size_t limit, std::string_view too_long,
                                std::optional<std::string_view>& line) {
  auto nl = bytes.find('\n');
  const size_t take = nl == std::string_view::npos ? bytes.size() : nl + 1;
  head_size_ += take;
  // Tested before the append, so line_ cannot grow past the limit however long no '\n' comes.
  if (head_size_ > limit) {
    fail(std::string(too_long));
    return take;
  }
  if (nl == std::string_view::npos) {
    line_.append(bytes);
    return take;
  }
  std::string_view whole = bytes.substr(0, nl);
  if (!line_.empty()) {
    line_.append(whole);
    whole = line_;
  }
  // Stripped after joining, because CR and LF may arrive in different pieces. A line ending in
  // '\n' alone is accepted too.
  if (whole.ends_with('\r')) whole.remove_suffix(1);
  line = whole;
  return take;
}

size_t ResponseReader::head(std::string_view bytes) {
  static const std::string too_long =
      "the response header is larger than " + std::to_string(kHeadLimit) + " bytes";
  std::optional<std::string_view> next;
  const size_t take = nextLine(bytes, kHeadLimit, too_long, next);
  if (!next) return take;
  const std::string_view line = *next;
  // After an interim answer headEnd() replaces the whole object, line_ included, so line must not
  // be read after this.
  const bool ok = line.empty() ? headEnd() : headLine(line);
  line_.clear();
  if (!ok && state_ != State::Failed) fail("malformed response header");
  return take;
}

bool ResponseReader::headLine(std::string_view line) {
  if (!status_seen_) {
    // "HTTP/1.1 200 OK"
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ')
      return fail("not an HTTP/1.x status line");
    std::string_view code = line.substr(9, 3);
    // "HTTP/1.1 200" without a reason passes; "HTTP/1.1 2000" has a fourth digit at index 12 and
    // is refused.
    if (line.size() > 12 && line[12] != ' ') return fail("malformed status line");
    long status = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + 3, status);
    if (ec != std::errc() || end != code.data() + 3 || status < 100)
      return fail("malformed status code");
    status_ = status;
    status_seen_ = true;
    // HTTP/1.0 closes after every answer unless told otherwise.
    keep_alive_ = line[7] != '0';
    return true;
  }
  // A folded line continues the header before it; none of those we read fold.
  if (line.front() == ' ' || line.front() == '\t') return true;
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail("malformed header line");
  std::string_view name = line.substr(0, colon);
  // name is compared untrimmed below, so "Content-Length : 5" would otherwise go unrecognised and
  // the body would get the wrong framing.
  if (name.back() == ' ' || name.back() == '\t') return fail("white space before a header's colon");
  std::string_view value = utils::TrimAscii(line.substr(colon + 1));
  if (iequals(name, "content-type")) {
    content_type_ = std::string(value);
  } else if (iequals(name, "content-length")) {
    unsigned long long n = 0;
    if (!ParseDecimal(value, n)) return fail("malformed Content-Length");
    // The same length sent twice is accepted; two different ones leave the end of the body
    // ambiguous.
    if (has_length_ && n != length_) return fail("conflicting Content-Length headers");
    has_length_ = true;
    length_ = n;
  } else if (iequals(name, "transfer-encoding")) {
    // Repeated headers are joined into one list so that headEnd() judges all the codings together;
    // "chunked" sent twice counts as two and is refused.
    if (!transfer_encoding_.empty()) transfer_encoding_ += ',';
    transfer_encoding_ += value;
  } else if (iequals(name, "content-encoding")) {
    if (!content_encoding_.empty()) content_encoding_ += ',';
    content_encoding_ += value;
  } else if (iequals(name, "connection")) {
    // Within one value close wins over keep-alive; with neither, the current setting stands.
    if (CountToken(value, "close"))
      keep_alive_ = false;
    else if (CountToken(value, "keep-alive"))
      keep_alive_ = true;
  }
  return true;
}

// The order of the cases is their precedence: statuses without a body, then a transfer coding,
// then a length, and last the connection's end.
bool ResponseReader::headEnd() {
  if (!status_seen_) return fail("an empty line where the status line belongs");
  if (status_ < 200) {
    if (status_ == 101) return fail("the upstream switched protocols");
    // An interim answer: the real one follows on the same connection.
    *this = ResponseReader();
    // The reset cleared this, yet bytes have come: a connection that ends now must be reported as
    // cut within the header, not as an empty reply.
    touched_ = true;
    return true;
  }
  // The same counter later limits chunk lines and trailers, so the head's bytes must not count
  // against them.
  head_size_ = 0;
  head_done_ = true;
  const auto codings = Codings(content_encoding_);
  if (codings.size() > 1) return fail("unsupported Content-Encoding: " + content_encoding_);
  if (codings.size() == 1) {
    const std::string_view coding = codings.front();
    if (!iequals(coding, "gzip") && !iequals(coding, "x-gzip") && !iequals(coding, "deflate"))
      return fail("unsupported Content-Encoding: " + std::string(coding));
    inflater_ = std::make_unique<BodyInflater>();
    if (!inflater_->Failure().empty()) return fail(inflater_->Failure());
  }
  // Set before the calls to finish(), which may move straight on to Done.
  state_ = State::Body;
  if (status_ == 204 || status_ == 304) {
    framing_ = Framing::Length;
    length_ = 0;
    return finish();
  }
  if (!transfer_encoding_.empty()) {
    // A length beside a transfer coding is ignored, and the connection not trusted after.
    if (has_length_) keep_alive_ = false;
    // Only chunked is read; any other coding would leave the body undecoded.
    const auto codings = Codings(transfer_encoding_);
    if (codings.size() != 1 || !iequals(codings.front(), "chunked"))
      return fail("unsupported Transfer-Encoding: " + transfer_encoding_);
    framing_ = Framing::Chunked;
    chunk_ = Chunk::Size;
    return true;
  }
  if (has_length_) {
    framing_ = Framing::Length;
    // A zero length has to finish here: Feed calls body() only while there are bytes, and none may
    // follow.
    return length_ == 0 ? finish() : true;
  }
  framing_ = Framing::Close;
  keep_alive_ = false;
  return true;
}

bool ResponseReader::emit(std::string_view data, std::string& out) {
  if (data.empty()) return true;
  if (!inflater_) {
    out.append(data);
    return true;
  }
  if (!inflater_->Feed(data, out)) return fail(inflater_->Failure());
  return true;
}

bool ResponseReader::finish() {
  if (inflater_ && !inflater_->Complete()) return fail("the compressed body ends early");
  state_ = State::Done;
  return true;
}

size_t ResponseReader::body(std::string_view bytes, std::string& out) {
  switch (framing_) {
    case Framing::Close:
      emit(bytes, out);
      return bytes.size();
    case Framing::Length: {
      const size_t take = static_cast<size_t>(std::min<unsigned long long>(length_, bytes.size()));
      // With 10 bytes left and 14 at hand, 10 are taken and Feed then meets the other 4 in state
      // Done.
      length_ -= take;
      // emit() is tested first because finish() could otherwise turn a Failed response into Done.
      if (emit(bytes.substr(0, take), out) && length_ == 0) finish();
      return take;
    }
    case Framing::Chunked:
      return chunked(bytes, out);
  }
  return bytes.size();
}

// "5\r\nhello\r\n0\r\n\r\n" goes through Size (length_ 5), Data, DataEnd for the line end after
// the data, Size again (0) and Trailers, where the blank line finishes.
size_t ResponseReader::chunked(std::string_view bytes, std::string& out) {
  if (chunk_ == Chunk::Data) {
    const size_t take = static_cast<size_t>(std::min<unsigned long long>(length_, bytes.size()));
    length_ -= take;
    // The result needs no check: chunk_ may still move on, but Feed sees Failed and takes nothing
    // more.
    emit(bytes.substr(0, take), out);
    if (length_ == 0) chunk_ = Chunk::DataEnd;
    return take;
  }
  // The other parts are lines.
  const bool trailers = chunk_ == Chunk::Trailers;
  std::optional<std::string_view> next;
  const size_t take =
      nextLine(bytes, trailers ? kHeadLimit : kChunkLineLimit,
               trailers ? "the trailers are too large" : "malformed chunk size line", next);
  if (!next) return take;
  const std::string_view line = *next;
  switch (chunk_) {
    case Chunk::Size: {
      // Extensions are cut off at the semicolon: "1a;x=y" leaves "1a", a chunk of 26 bytes.
      std::string_view digits = utils::TrimAscii(line.substr(0, line.find(';')), " \t");
      unsigned long long size = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          size >= kSizeLimit) {
        fail("malformed chunk size line");
        break;
      }
      length_ = size;
      chunk_ = size == 0 ? Chunk::Trailers : Chunk::Data;
      break;
    }
    case Chunk::DataEnd:
      if (!line.empty()) fail("a chunk longer than its size");
      chunk_ = Chunk::Size;
      break;
    case Chunk::Trailers:
      // Trailer fields are read and dropped; only the blank line ends the response.
      if (line.empty()) finish();
      break;
    case Chunk::Data:
      break;
  }
  // Comes after the switch because line may point into line_.
  line_.clear();
  // Size and DataEnd lines each start with a fresh count, while all trailers together share one
  // limit.
  if (chunk_ != Chunk::Trailers || state_ == State::Done) head_size_ = 0;
  return take;
}

}  // namespace chat::http1
