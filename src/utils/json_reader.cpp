// Outside input becomes a value through these events rather than the library's own
// builder: the nesting is bounded before anything deep is built, numbers beyond the
// double range come back as errors instead of exceptions, and "-0" keeps its sign.
#include <cmath>

#include "utils/json.hpp"

namespace wire::detail {

namespace {

using Json = nlohmann::json;

std::string LibraryMessage(const nlohmann::detail::exception& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (auto p = what.find("] "); p != std::string::npos) what.erase(0, p + 2);
  return what;
}

class BoundedBuilder {
 public:
  explicit BoundedBuilder(Json& root) : root_(root) {}

  const std::string& Error() const { return error_; }

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  // Non-negative integers arrive as unsigned, so a signed zero is the text "-0": it
  // stays a negative zero so that it is written back the way it came.
  bool number_integer(Json::number_integer_t v) { return v == 0 ? add(-0.0) : add(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return add(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return add(v); }
  bool string(Json::string_t& v) { return add(std::move(v)); }
  bool binary(Json::binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(Json::string_t& k) {
    member_ = &(*stack_.back())[k];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = LibraryMessage(e);
    return false;
  }

 private:
  template <class V>
  Json* place(V&& v) {
    if (stack_.empty()) {
      root_ = Json(std::forward<V>(v));
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(Json(std::forward<V>(v)));
      return &top->back();
    }
    *member_ = Json(std::forward<V>(v));
    return member_;
  }
  template <class V>
  bool add(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json::value_t kind) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    stack_.push_back(place(kind));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  Json* member_ = nullptr;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::json, std::string> Parse(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::unexpected("invalid JSON: unexpected end of JSON input");
  Json root;
  BoundedBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    // The events above throw nothing; this is the library refusing its input.
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
  if (!ok) return std::unexpected("invalid JSON: " + builder.Error());
  return root;
}

}  // namespace wire::detail
