#pragma once
// Placeholder for the shared JSON wire writer: the same interface, a simple body.
// Replaced wholesale when the real writer lands.
#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>
#include <cctype>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "utils/raw_json.hpp"

namespace wire {
namespace stub {

inline std::string SnakeName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool upper = std::isupper(static_cast<unsigned char>(c));
    if (upper && i > 0) {
      bool prev_lower = std::islower(static_cast<unsigned char>(name[i - 1]));
      bool next_lower =
          i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (prev_lower || (next_lower && std::isupper(static_cast<unsigned char>(name[i - 1]))))
        out += '_';
    }
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

template <class T>
constexpr bool kDescribed = boost::describe::has_describe_members<T>::value;

template <class T>
bool OmitEmpty(std::string_view field) {
  if constexpr (requires { T::kJsonOmitEmpty; }) {
    for (auto f : T::kJsonOmitEmpty)
      if (f == field) return true;
  }
  return false;
}

template <class V>
bool IsEmpty(const V& v) {
  if constexpr (std::is_arithmetic_v<V>)
    return v == V{};
  else if constexpr (requires { v.has_value(); })
    return !v.has_value();
  else if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

template <class T>
void Put(std::string& out, const T& v);

inline void PutString(std::string& out, std::string_view s) {
  std::string d =
      nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (char c : d) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
}

template <class T>
void Put(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, RawJson>) {
    out += v.text;
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    out += nlohmann::json(v).dump();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    PutString(out, v);
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {
    if (v)
      Put(out, *v);
    else
      out += "null";
  } else if constexpr (kDescribed<T>) {
    out += '{';
    bool first = true;
    boost::mp11::mp_for_each<boost::describe::describe_members<
        T, boost::describe::mod_public | boost::describe::mod_inherited>>([&](auto D) {
      if (OmitEmpty<T>(D.name) && IsEmpty(v.*D.pointer)) return;
      if (!first) out += ',';
      first = false;
      PutString(out, SnakeName(D.name));
      out += ':';
      Put(out, v.*D.pointer);
    });
    out += '}';
  } else {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Put(out, e);
    }
    out += ']';
  }
}

template <class T>
std::expected<void, std::string> Get(const nlohmann::json& j, T& v) {
  if (j.is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return std::unexpected("json: cannot unmarshal into bool");
    v = j.get<bool>();
  } else if constexpr (std::is_arithmetic_v<T>) {
    if (!j.is_number()) return std::unexpected("json: cannot unmarshal into number");
    v = j.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return std::unexpected("json: cannot unmarshal into string");
    v = j.get<std::string>();
  } else if constexpr (kDescribed<T>) {
    if (!j.is_object()) return std::unexpected("json: cannot unmarshal into object");
    std::expected<void, std::string> result;
    boost::mp11::mp_for_each<boost::describe::describe_members<
        T, boost::describe::mod_public | boost::describe::mod_inherited>>([&](auto D) {
      if (!result) return;
      std::string name = SnakeName(D.name);
      auto it = j.find(name);
      if (it == j.end()) {
        for (auto i = j.begin(); i != j.end(); ++i) {
          std::string k = i.key();
          for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (k == name) {
            it = i;
            break;
          }
        }
      }
      if (it != j.end()) result = Get(*it, v.*D.pointer);
    });
    return result;
  } else {
    return std::unexpected("json: unsupported type");
  }
  return {};
}

}  // namespace stub

template <class T>
std::string Encode(const T& value) {
  std::string out;
  stub::Put(out, value);
  return out;
}

template <class T>
std::expected<void, std::string> Decode(std::string_view text, T& out) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected("invalid character in JSON text");
  return stub::Get(j, out);
}

}  // namespace wire

template <class T>
std::string JsonEncode(const T& value) {
  return wire::Encode(value);
}
template <class T>
std::expected<void, std::string> JsonDecode(std::string_view text, T& out) {
  return wire::Decode(text, out);
}
