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

// The form records of the actions, fields in record order.
#define KESTRIN_FORM(T) using Self = T; static std::vector<FormField<T>> fields()

struct AccountForm {
  std::string account;
  KESTRIN_FORM(AccountForm) { return {{"account", &Self::account, true}}; }
};
struct LoginForm {
  std::string account;
  KESTRIN_FORM(LoginForm) { return {{"account", &Self::account}}; }
};
struct AccessSetupForm {
  std::string client_id, contact, callback;
  KESTRIN_FORM(AccessSetupForm) {
    return {{"client_id", &Self::client_id}, {"contact", &Self::contact}, {"callback", &Self::callback}};
  }
};
struct OrderOpenForm {
  std::string character;
  std::int64_t type_id = 0;
  std::string price;
  KESTRIN_FORM(OrderOpenForm) {
    return {{"character", &Self::character}, {"type_id", &Self::type_id, true}, {"price", &Self::price}};
  }
};
struct CopyForm {
  std::string text;
  KESTRIN_FORM(CopyForm) { return {{"text", &Self::text, true}}; }
};
struct FlipMarkForm {
  std::int64_t type_id = 0;
  double price = 0;
  std::string character;
  std::int64_t order_id = 0;
  KESTRIN_FORM(FlipMarkForm) {
    return {{"type_id", &Self::type_id}, {"price", &Self::price}, {"character", &Self::character},
            {"order_id", &Self::order_id}};
  }
};
struct FocusForm {
  std::string name;
  KESTRIN_FORM(FocusForm) { return {{"name", &Self::name, true}}; }
};
struct TabForm {
  std::string tab;
  KESTRIN_FORM(TabForm) { return {{"tab", &Self::tab}}; }
};
struct HubForm {
  std::string tab;
  std::int64_t station_id = 0;
  KESTRIN_FORM(HubForm) { return {{"tab", &Self::tab}, {"station_id", &Self::station_id, true}}; }
};
struct StapleForm {
  std::int64_t type_id = 0;
  std::string name;
  KESTRIN_FORM(StapleForm) { return {{"type_id", &Self::type_id, true}, {"name", &Self::name}}; }
};
struct BookmarkTargetForm {
  std::int64_t location_id = 0;
  std::string mode;
  KESTRIN_FORM(BookmarkTargetForm) { return {{"location_id", &Self::location_id, true}, {"mode", &Self::mode}}; }
};
struct BookmarkAddForm {
  std::string name;
  std::int64_t location_id = 0;
  std::int64_t system_id = 0;
  KESTRIN_FORM(BookmarkAddForm) {
    return {{"name", &Self::name, true}, {"location_id", &Self::location_id, true}, {"system_id", &Self::system_id}};
  }
};
struct MissionMarkForm {
  std::string title, mark, note, tab;
  KESTRIN_FORM(MissionMarkForm) {
    return {{"title", &Self::title, true}, {"mark", &Self::mark}, {"note", &Self::note}, {"tab", &Self::tab}};
  }
};
struct TicketActionForm {
  std::string action;
  KESTRIN_FORM(TicketActionForm) { return {{"action", &Self::action, true}}; }
};
struct SigsForm {
  std::int64_t system = 0;
  std::string text, action, sig_id, code;
  KESTRIN_FORM(SigsForm) {
    return {{"system", &Self::system, true}, {"text", &Self::text}, {"action", &Self::action},
            {"sig_id", &Self::sig_id}, {"code", &Self::code}};
  }
};
struct LinkForm {
  std::int64_t a = 0, b = 0;
  std::string action;
  std::int64_t system = 0;
  std::string sig_id;
  KESTRIN_FORM(LinkForm) {
    return {{"a", &Self::a, true}, {"b", &Self::b, true}, {"action", &Self::action}, {"system", &Self::system},
            {"sig_id", &Self::sig_id}};
  }
};
struct ChainForm {
  std::int64_t root = 0, system = 0;
  std::string action;
  KESTRIN_FORM(ChainForm) { return {{"root", &Self::root, true}, {"system", &Self::system}, {"action", &Self::action}}; }
};
struct CheckingForm {
  std::string on;
  KESTRIN_FORM(CheckingForm) { return {{"on", &Self::on}}; }
};
struct NeverForm {
  std::int64_t id = 0;
  std::string on;
  KESTRIN_FORM(NeverForm) { return {{"id", &Self::id, true}, {"on", &Self::on}}; }
};
struct PreviewShowForm {
  std::string key, show;
  KESTRIN_FORM(PreviewShowForm) { return {{"key", &Self::key, true}, {"show", &Self::show}}; }
};
struct PreviewOrderForm {
  std::string names;
  KESTRIN_FORM(PreviewOrderForm) { return {{"names", &Self::names}}; }
};
struct ArrangeForm {
  std::uint64_t monitor = 0;
  KESTRIN_FORM(ArrangeForm) { return {{"monitor", &Self::monitor, true}}; }
};
struct ImportForm {
  std::string text;
  KESTRIN_FORM(ImportForm) { return {{"text", &Self::text}}; }
};
struct DscanForm {
  std::int64_t system = 0;
  std::string text;
  KESTRIN_FORM(DscanForm) { return {{"system", &Self::system, true}, {"text", &Self::text}}; }
};
struct FitForm {
  std::string eft, pilot;
  KESTRIN_FORM(FitForm) { return {{"eft", &Self::eft}, {"pilot", &Self::pilot}}; }
};

#undef KESTRIN_FORM

}  // namespace kestrin::app
