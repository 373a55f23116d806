#include "domain/json_read.hpp"

#include <array>
#include <limits>

namespace kestrin::domain {
namespace {

using json = nlohmann::json;

// Wraps one of the library's tree builders, refuses nesting past the limit and, with a budget,
// a tree that would cost more than it allows.
template <class Builder>
class DepthLimitedSax {
 public:
  template <class... Args>
  explicit DepthLimitedSax(JsonTreeBudget* budget, json& root, Args&&... args)
      : dom_(root, std::forward<Args>(args)..., false), budget_(budget) {}
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar() && dom_.null(); }
  bool boolean(bool v) { return scalar() && dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return scalar() && dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar() && dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return scalar() && dom_.number_float(v, s); }
  bool string(string_t& v) { return within(!budget_ || budget_->string(v.size(), in_array())) && dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open(false) && dom_.start_object(n); }
  bool key(string_t& v) { return within(!budget_ || budget_->member(v.size())) && dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open(true) && dom_.start_array(n); }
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
  bool in_array() const { return depth_ > 0 && arrays_[depth_ - 1]; }
  bool within(bool ok) {
    if (!ok) error_ = std::string(JSON_TOO_BIG);
    return ok;
  }
  bool scalar() { return within(!budget_ || budget_->scalar(in_array())); }
  bool open(bool array) {
    const bool inside_array = in_array();
    if (depth_ >= JSON_MAX_DEPTH) {
      error_ = std::string(JSON_TOO_DEEP);
      return false;
    }
    arrays_[depth_++] = array;
    return within(!budget_ || budget_->container(!array, inside_array));
  }
  Builder dom_;
  JsonTreeBudget* budget_;
  int depth_ = 0;
  std::array<bool, JSON_MAX_DEPTH> arrays_{};  // whether each open container is an array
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
  DepthLimitedSax<nlohmann::detail::json_sax_dom_parser<json>> sax(nullptr, root);
  return run_parse(text, root, sax);
}

std::expected<json, std::string> parse_json_value(std::string_view text, JsonTreeBudget& budget) {
  json root;
  DepthLimitedSax<nlohmann::detail::json_sax_dom_parser<json>> sax(&budget, root);
  return run_parse(text, root, sax);
}

std::expected<json, std::string> parse_json_value(std::string_view text, const json::parser_callback_t& callback) {
  if (!callback) return parse_json_value(text);
  json root;
  DepthLimitedSax<nlohmann::detail::json_sax_dom_callback_parser<json>> sax(nullptr, root, callback);
  auto parsed = run_parse(text, root, sax);
  if (parsed && parsed->is_discarded()) *parsed = nullptr;
  return parsed;
}

namespace {

// What a heap block of `bytes` takes at most: rounded up to 16 bytes, and 16 more for the
// allocator's bookkeeping and size classes.
constexpr std::size_t heap_block(std::size_t bytes) { return (bytes + 15) / 16 * 16 + 16; }
// The text of a string beyond what fits inside the string itself; large blocks come in size
// classes up to a quarter apart.
std::size_t text_block(std::size_t size) {
  static const std::size_t local = std::string().capacity();
  return size <= local ? 0 : heap_block(size + 1 + size / 4);
}
// An element's slot in its array, at the array's most (twice its length); a member's value
// lives in its node, the top-level value in the caller's variable.
constexpr std::size_t slot(bool in_array) { return in_array ? 2 * sizeof(json) : 0; }
// A member's tree node: the tree's links, the name and the value.
constexpr std::size_t MEMBER_NODE = heap_block(4 * sizeof(void*) + sizeof(json::string_t) + sizeof(json));

}  // namespace

bool JsonTreeBudget::spend(std::size_t bytes) {
  spent_ += bytes;
  return spent_ <= bound_;
}

bool JsonTreeBudget::scalar(bool in_array) { return spend(slot(in_array)); }

bool JsonTreeBudget::string(std::size_t size, bool in_array) {
  return spend(slot(in_array) + heap_block(sizeof(json::string_t)) + text_block(size));
}

bool JsonTreeBudget::container(bool object, bool in_array) {
  return spend(slot(in_array) + heap_block(object ? sizeof(json::object_t) : sizeof(json::array_t)));
}

bool JsonTreeBudget::member(std::size_t name_size) { return spend(MEMBER_NODE + text_block(name_size)); }

bool JsonTreeBudget::elements(std::size_t count) { return spend(count * slot(true)); }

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
