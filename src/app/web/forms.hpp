#pragma once
// Request bodies and queries of the dashboard's actions: form-urlencoded pairs, the fixed
// form records, the raw pair list, the query map and the hotkey's JSON body.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "domain/text.hpp"

namespace kestrin::app {

// Every (name, value) pair of a form body, in body order, repeats kept.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
// A query string as name -> value; a repeated name keeps its last value.
using QueryMap = std::map<std::string, std::string>;

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid subpart).
using domain::utf8_lossy;
// application/x-www-form-urlencoded reading: split at "&", skip empty pieces, split at the
// first "=", "+" to blank, percent-decoding, then UTF-8 with U+FFFD for invalid bytes.
FormPairs parse_form_pairs(std::string_view body);
QueryMap parse_query_map(std::string_view query);

// The value of the first pair of that name, Unicode white space trimmed; empty when missing.
std::string form_field(const FormPairs& pairs, std::string_view name);

// Value conversion of form fields; the error texts are the ones shown after the field name.
std::expected<std::int64_t, std::string> parse_form_i64(std::string_view s);
std::expected<std::uint64_t, std::string> parse_form_u64(std::string_view s);
std::expected<double, std::string> parse_form_f64(std::string_view s);

// One field of a form record: its name, where it goes and whether it must be sent.
template <class T>
struct FormField {
  const char* name;
  std::variant<std::string T::*, std::int64_t T::*, std::uint64_t T::*, double T::*> member;
  bool required = false;
};

namespace detail {
// Name-matching and the duplicate / missing-field rules; `store` converts and keeps a value.
std::expected<void, std::string> decode_fields(
    const FormPairs& pairs, const std::vector<std::pair<const char*, bool>>& fields,
    const std::function<std::expected<void, std::string>(std::size_t, const std::string&)>& store);
}  // namespace detail

// Decodes a form body into record T (T::fields() lists its fields in record order). The
// error text is the detail that follows "Failed to deserialize form body: ".
template <class T>
std::expected<T, std::string> decode_form(std::string_view body) {
  static const auto fields = T::fields();
  std::vector<std::pair<const char*, bool>> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.emplace_back(f.name, f.required);
  T record{};
  auto store = [&](std::size_t i, const std::string& value) -> std::expected<void, std::string> {
    const auto& f = fields[i];
    if (auto p = std::get_if<std::string T::*>(&f.member)) {
      record.*(*p) = value;
    } else if (auto q = std::get_if<std::int64_t T::*>(&f.member)) {
      auto v = parse_form_i64(value);
      if (!v) return std::unexpected(std::string(f.name) + ": " + v.error());
      record.*(*q) = *v;
    } else if (auto u = std::get_if<std::uint64_t T::*>(&f.member)) {
      auto v = parse_form_u64(value);
      if (!v) return std::unexpected(std::string(f.name) + ": " + v.error());
      record.*(*u) = *v;
    } else if (auto d = std::get_if<double T::*>(&f.member)) {
      auto v = parse_form_f64(value);
      if (!v) return std::unexpected(std::string(f.name) + ": " + v.error());
      record.*(*d) = *v;
    }
    return {};
  };
  if (auto r = detail::decode_fields(parse_form_pairs(body), names, store); !r) return std::unexpected(r.error());
  return record;
}

// The hotkey client's body: {"command": text}, or ["text"].
struct HotkeyBody {
  std::string command;
};

struct JsonBodyError {
  bool syntax = false;  // true: malformed JSON (400); false: JSON that doesn't fit (422)
  std::string detail;
};
std::expected<HotkeyBody, JsonBodyError> decode_hotkey_body(std::string_view body);

// A form record lists its fields, in record order, through this (T::fields() is what
// decode_form reads):
//   struct StapleForm {
//     std::int64_t type_id = 0;
//     KESTRIN_FORM(StapleForm) { return {{"type_id", &Self::type_id, true}}; }
//   };
// Each feature declares its own records beside its routes.
#define KESTRIN_FORM(T) \
  using Self = T;       \
  static std::vector<FormField<T>> fields()

}  // namespace kestrin::app
