#pragma once
// Fills a record from another by field name: same types are copied, JSON text
// becomes records, maps and lists (and back), integers and floats widen; a field
// that cannot be converted is left as it was. Never fails; a JSON text that does not
// decode can be reported by field name.
#include <boost/describe/bases.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/json.hpp"

namespace copy_detail {

template <class T>
constexpr bool kComposite = wire::detail::kDescribed<T> || wire::detail::IsVector<T>::value ||
                            wire::detail::IsMap<T>::value || wire::detail::IsOptional<T>::value;

// `unreadable()` is called for a JSON text that is neither empty nor decodable.
template <class S, class D, class Unreadable>
void Assign(const S& src, D& dst, Unreadable&& unreadable) {
  if constexpr (std::is_same_v<S, D>) {
    dst = src;
  } else if constexpr (std::is_same_v<S, std::string> && kComposite<D>) {
    if (src.empty()) return;
    auto parsed = wire::detail::Parse(src);
    if (!parsed) {
      unreadable();
      return;
    }
    if (parsed->is_null()) return;
    D fresh{};
    if (wire::FromValue(*parsed, fresh))
      dst = std::move(fresh);
    else
      unreadable();
  } else if constexpr (kComposite<S> && std::is_same_v<D, std::string>) {
    if (auto text = wire::TryEncode(src)) dst = std::move(*text);
  } else if constexpr (std::is_same_v<D, int64_t> && std::is_integral_v<S> && std::is_signed_v<S>) {
    dst = src;
  } else if constexpr (std::is_same_v<D, double> && std::is_floating_point_v<S>) {
    dst = src;
  }
  // everything else stays unchanged
}

// Finds the field called `name` in D or in the records D embeds; true when found.
template <class D, class F>
bool WithField(D& dst, std::string_view name, F&& f) {
  using namespace boost::describe;
  bool found = false;
  boost::mp11::mp_for_each<describe_members<D, mod_public>>([&](auto d) {
    if (!found && name == decltype(d)::name) {
      found = true;
      f(dst.*d.pointer);
    }
  });
  if (found) return true;
  boost::mp11::mp_for_each<describe_bases<D, mod_public>>([&](auto b) {
    using B = typename decltype(b)::type;
    if (!found) found = WithField<B>(static_cast<B&>(dst), name, f);
  });
  return found;
}

// An embedded record counts as one field named after its type; it only meets a
// destination that embeds the same record.
template <class B, class D>
void CopyEmbedded(const B& src, D& dst) {
  using namespace boost::describe;
  if constexpr (std::is_base_of_v<B, D>) {
    static_cast<B&>(dst) = src;
  }
}

}  // namespace copy_detail

// on_unreadable(field name) hears of each JSON text field of src that did not decode.
template <class S, class D, class OnUnreadable>
void CopyObject(const S& src, D& dst, OnUnreadable&& on_unreadable) {
  using namespace boost::describe;
  boost::mp11::mp_for_each<describe_bases<S, mod_public>>([&](auto b) {
    using B = typename decltype(b)::type;
    copy_detail::CopyEmbedded(static_cast<const B&>(src), dst);
  });
  boost::mp11::mp_for_each<describe_members<S, mod_public>>([&](auto d) {
    const auto& value = src.*d.pointer;
    copy_detail::WithField(dst, decltype(d)::name, [&](auto& field) {
      copy_detail::Assign(value, field,
                          [&] { on_unreadable(std::string_view(decltype(d)::name)); });
    });
  });
}

template <class S, class D>
void CopyObject(const S& src, D& dst) {
  CopyObject(src, dst, [](std::string_view) {});
}
