#include "domain/json_read.hpp"

#include <limits>

namespace kestrin::domain {
namespace {

using json = nlohmann::json;

// Wraps one of the library's tree builders and refuses nesting past the limit.
template <class Builder>
class DepthLimitedSax {
 public:
  template <class... Args>
  explicit DepthLimitedSax(json& root, Args&&... args) : dom_(root, std::forward<Args>(args)..., false) {}
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = ex.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  bool deeper() {
    if (++depth_ > JSON_MAX_DEPTH) {
      error_ = std::string(JSON_TOO_DEEP);
      return false;
    }
    return true;
  }
  Builder dom_;
  int depth_ = 0;
  std::string error_;
};

template <class Sax>
std::expected<json, std::string> run_parse(std::string_view text, json& root, Sax& sax) {
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(json_reader_text(e.what()));
  }
  if (!ok) return std::unexpected(json_reader_text(sax.error().empty() ? "invalid JSON" : sax.error()));
  return std::move(root);
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}
}  // namespace

std::string json_reader_text(std::string what) {
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  // "...; expected end of input" is text after the value; "unexpected end of input" is the
  // opposite (the text stops before the value does) and keeps the reader's words.
  if (what.find("; expected end of input") != std::string::npos) {
    auto colon = what.find(": ");
    what = (colon == std::string::npos ? std::string() : what.substr(0, colon + 2)) + "trailing characters";
  }
  return what;
}

std::expected<json, std::string> parse_json_value(std::string_view text) {
  json root;
  DepthLimitedSax<nlohmann::detail::json_sax_dom_parser<json>> sax(root);
  return run_parse(text, root, sax);
}

std::expected<json, std::string> parse_json_value(std::string_view text, const json::parser_callback_t& callback) {
  if (!callback) return parse_json_value(text);
  json root;
  DepthLimitedSax<nlohmann::detail::json_sax_dom_callback_parser<json>> sax(root, callback);
  auto parsed = run_parse(text, root, sax);
  if (parsed && parsed->is_discarded()) *parsed = nullptr;
  return parsed;
}

double json_f64(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr) return 0.0;
  if (m->is_number_unsigned()) return static_cast<double>(m->get<std::uint64_t>());
  if (m->is_number_integer()) return static_cast<double>(m->get<std::int64_t>());
  if (m->is_number_float()) return m->get<double>();
  return 0.0;
}

std::optional<std::int64_t> json_as_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t json_i64(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  return m == nullptr ? 0 : json_as_i64(*m).value_or(0);
}

std::optional<std::int64_t> json_member_i64(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr) return std::nullopt;
  return json_as_i64(*m);
}

std::string json_string(const nlohmann::json& value, std::string_view name) {
  const auto* m = member(value, name);
  if (m == nullptr || !m->is_string()) return {};
  return m->get<std::string>();
}

}  // namespace kestrin::domain
