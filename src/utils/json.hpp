#pragma once
// The one JSON wire form of the system, driven by each record's description:
// compact UTF-8, members in declaration order (bases first), map keys ascending,
// < > & U+2028 U+2029 escaped, floats in their shortest form.
// Decoding matches member names exactly first, then without regard to case;
// unknown members are ignored, a member of the wrong type is an error, null
// leaves the destination as it was.
#include <boost/beast/core/string.hpp>
#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "types/raw_json.hpp"
#include "types/time.hpp"

namespace wire {

// Documents nested deeper are refused by the reader, the writer and the copy, so
// that no walk over outside input recurses without a bound.
inline constexpr size_t kMaxDepth = 512;

namespace detail {

std::string SnakeCase(std::string_view name);
void WriteString(std::string& out, std::string_view s);
// false when the value has no JSON form (NaN, infinities)
bool WriteFloat(std::string& out, double v, int bits);
void WriteTime(std::string& out, types::Time t);
// false for values without a JSON form and for nesting deeper than kMaxDepth
bool WriteAny(std::string& out, const nlohmann::json& v);
std::string_view KindName(const nlohmann::json& v);

struct EncodeError {
  std::string what;
};
struct DecodeError {
  std::string what;
};

template <class T>
constexpr bool kDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
constexpr bool kFieldNames = requires {
  T::kJsonFieldNames;
};

template <class T>
bool OmitEmpty(std::string_view field) {
  if constexpr (requires { T::kJsonOmitEmpty; }) {
    for (auto f : T::kJsonOmitEmpty)
      if (f == field) return true;
  }
  return false;
}

// The JSON name of one member of T, computed once.
template <class T, class D>
const std::string& MemberName() {
  static const std::string name = kFieldNames<T> ? std::string(D::name) : SnakeCase(D::name);
  return name;
}

template <class V>
bool IsEmpty(const V& v) {
  if constexpr (std::is_same_v<V, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<V>)
    return v == V{};
  else if constexpr (std::is_same_v<V, std::string>)
    return v.empty();
  else if constexpr (IsOptional<V>::value)
    return !v.has_value();
  else if constexpr (IsVector<V>::value || IsMap<V>::value)
    return v.empty();
  else
    return false;
}

template <class T>
void Write(std::string& out, const T& v);

template <class T>
void WriteMembers(std::string& out, const T& v, bool& first) {
  using namespace boost::describe;
  boost::mp11::mp_for_each<describe_bases<T, mod_public>>([&](auto b) {
    using B = typename decltype(b)::type;
    WriteMembers<B>(out, static_cast<const B&>(v), first);
  });
  boost::mp11::mp_for_each<describe_members<T, mod_public>>([&](auto d) {
    using D = decltype(d);
    const auto& field = v.*d.pointer;
    if (OmitEmpty<T>(D::name) && IsEmpty(field)) return;
    if (!first) out += ',';
    first = false;
    WriteString(out, MemberName<T, D>());
    out += ':';
    Write(out, field);
  });
}

template <class T>
void Write(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!WriteFloat(out, static_cast<double>(v), sizeof(T) == 4 ? 32 : 64))
      throw EncodeError{"json: unsupported value: " + std::to_string(v)};
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    WriteString(out, std::string_view(v));
  } else if constexpr (std::is_same_v<T, RawJson>) {
    out += v.text.empty() ? std::string_view("null") : std::string_view(v.text);
  } else if constexpr (std::is_same_v<T, types::Time>) {
    WriteTime(out, v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    if (!WriteAny(out, v)) throw EncodeError{"json: unsupported value"};
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      Write(out, *v);
    else
      out += "null";
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Write(out, e);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ',';
      first = false;
      WriteString(out, k);
      out += ':';
      Write(out, e);
    }
    out += '}';
  } else {
    static_assert(kDescribed<T>, "no JSON form for this type");
    out += '{';
    bool first = true;
    WriteMembers(out, v, first);
    out += '}';
  }
}

[[noreturn]] void TypeMismatch(const nlohmann::json& j, std::string_view field,
                               std::string_view type);

template <class T>
std::string_view TypeName() {
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return "int64";
  else if constexpr (std::is_integral_v<T>)
    return "uint64";
  else if constexpr (IsVector<T>::value)
    return "slice";
  else if constexpr (IsMap<T>::value)
    return "map";
  else
    return "object";
}

// The reader keeps the text "-0" as a negative zero; integer members take it as 0.
inline bool IsNegativeZero(const nlohmann::json& j) {
  return j.is_number_float() && j.get<double>() == 0 && std::signbit(j.get<double>());
}

// Out of range would be stored as infinity, which has no JSON form to read back.
template <class T>
bool FitsFloat(double v) {
  if constexpr (sizeof(T) == sizeof(float)) {
    // From here on a double rounds to infinity as a float; below, to the largest float.
    constexpr double kOverflow = 0x1.ffffffp127;
    return std::fabs(v) < kOverflow;
  } else {
    return std::isfinite(v);
  }
}

template <class T>
void Read(const nlohmann::json& j, T& out, std::string_view field);

// Every member of T (bases first) as name -> reader.
template <class T>
struct Slot {
  const std::string* name;
  void (*read)(const nlohmann::json&, T&);
};

template <class T, class Top>
void CollectSlots(std::vector<Slot<Top>>& slots) {
  using namespace boost::describe;
  boost::mp11::mp_for_each<describe_bases<T, mod_public>>(
      [&](auto b) { CollectSlots<typename decltype(b)::type, Top>(slots); });
  boost::mp11::mp_for_each<describe_members<T, mod_public>>([&](auto d) {
    using D = decltype(d);
    slots.push_back(Slot<Top>{&MemberName<T, D>(), [](const nlohmann::json& j, Top& top) {
                                constexpr auto ptr = D::pointer;
                                T& self = top;
                                Read(j, self.*ptr, MemberName<T, D>());
                              }});
  });
}

template <class T>
const std::vector<Slot<T>>& Slots() {
  static const std::vector<Slot<T>> slots = [] {
    std::vector<Slot<T>> s;
    CollectSlots<T, T>(s);
    return s;
  }();
  return slots;
}

template <class T>
void Read(const nlohmann::json& j, T& out, std::string_view field) {
  if (j.is_null()) return;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = j;
  } else if constexpr (std::is_same_v<T, RawJson>) {
    std::string text;
    if (!WriteAny(text, j)) TypeMismatch(j, field, "raw JSON");
    out.text = std::move(text);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) TypeMismatch(j, field, TypeName<T>());
    out = j.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (IsNegativeZero(j)) {
      out = 0;
    } else if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        TypeMismatch(j, field, TypeName<T>());
      out = static_cast<T>(u);
    } else if (j.is_number_integer()) {
      auto i = j.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) TypeMismatch(j, field, TypeName<T>());
      } else if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
        TypeMismatch(j, field, TypeName<T>());
      }
      out = static_cast<T>(i);
    } else {
      TypeMismatch(j, field, TypeName<T>());
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) TypeMismatch(j, field, TypeName<T>());
    const double v = j.get<double>();
    if (!FitsFloat<T>(v)) TypeMismatch(j, field, TypeName<T>());
    out = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) TypeMismatch(j, field, TypeName<T>());
    out = j.get_ref<const std::string&>();
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    Read(j, inner, field);
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) TypeMismatch(j, field, TypeName<T>());
    out.clear();
    out.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type item{};
      Read(e, item, field);
      out.push_back(std::move(item));
    }
  } else if constexpr (IsMap<T>::value) {
    if (!j.is_object()) TypeMismatch(j, field, TypeName<T>());
    for (const auto& [k, e] : j.items()) {
      typename T::mapped_type item{};
      Read(e, item, field);
      out[k] = std::move(item);
    }
  } else if constexpr (std::is_same_v<T, types::Time>) {
    TypeMismatch(j, field, "time");
  } else {
    static_assert(kDescribed<T>, "no JSON form for this type");
    if (!j.is_object()) TypeMismatch(j, field, TypeName<T>());
    const auto& slots = Slots<T>();
    for (const auto& [key, value] : j.items()) {
      const Slot<T>* hit = nullptr;
      for (const auto& s : slots)
        if (*s.name == key) {
          hit = &s;
          break;
        }
      if (!hit)
        for (const auto& s : slots)
          if (boost::beast::iequals(*s.name, key)) {
            hit = &s;
            break;
          }
      if (hit) hit->read(value, out);
    }
  }
}

std::expected<nlohmann::json, std::string> Parse(std::string_view text);

}  // namespace detail

// The wire form of a value; fails only for values JSON cannot hold (NaN).
template <class T>
std::expected<std::string, std::string> TryEncode(const T& v) {
  std::string out;
  try {
    detail::Write(out, v);
  } catch (const detail::EncodeError& e) {
    return std::unexpected(e.what);
  }
  return out;
}

// The wire form; the empty text when the value cannot be encoded.
template <class T>
std::string Encode(const T& v) {
  auto r = TryEncode(v);
  return r ? std::move(*r) : std::string();
}

// Decodes a parsed value into out.
template <class T>
std::expected<void, std::string> FromValue(const nlohmann::json& j, T& out) {
  try {
    detail::Read(j, out, "");
  } catch (const detail::DecodeError& e) {
    return std::unexpected(e.what);
  }
  return {};
}

template <class T>
std::expected<void, std::string> Decode(std::string_view text, T& out) {
  auto parsed = detail::Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return FromValue(*parsed, out);
}

}  // namespace wire

// A value to JSON text; the empty text when it cannot be encoded.
template <class T>
std::string JsonEncode(const T& v) {
  return wire::Encode(v);
}

// A JSON text into a destination, with the decoder's error.
template <class T>
std::expected<void, std::string> JsonDecode(std::string_view text, T& out) {
  return wire::Decode(text, out);
}
