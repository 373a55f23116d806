/*
 * Turns posted form fields into JSON preferences and answers with a short note or the storage
 * error. Two ways of saving are used. Settings, targets and the plan go through a
 * read-modify-write that keeps what the form didn't mention, while the slot plan and the filter
 * bar are rebuilt from the form and replaced whole. Stored data of an unexpected shape is replaced
 * by an empty object or list before the change is applied. Numbers are parsed leniently: a bad one
 * falls back to a default or leaves the stored value alone, and only a missing item or line number
 * is refused.
 */
#include "app/industry/industry_forms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>

#include "app/industry/industry.hpp"
#include "app/readmodel/prefs.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

// Drops the reason for a failed parse, so callers can simply chain a default.
std::optional<std::int64_t> integer(const std::string& text) {
  auto v = parse_form_i64(text);
  return v ? std::optional(*v) : std::nullopt;
}

std::optional<std::uint64_t> index(const std::string& text) {
  auto v = parse_form_u64(text);
  return v ? std::optional(*v) : std::nullopt;
}

// A number of at least 0 (not-a-number never is).
std::optional<double> non_negative(const std::string& text) {
  auto v = parse_form_f64(text);
  if (!v || !(*v >= 0.0)) return std::nullopt;
  return *v;
}

// Infinity has no JSON form; it is stored as null, which readers treat as absent.
json number(double v) { return std::isinf(v) ? json(nullptr) : json(v); }

// One read-modify-write of the key; the error text, or nothing when stored.
std::optional<std::string> update(std::string_view key, const std::function<json(const json&)>& change) {
  auto saved = update_pref(key, change);
  if (!saved) return saved.error();
  return std::nullopt;
}

std::optional<std::string> replace(std::string_view key, const json& value) {
  auto saved = save_pref(key, value);
  if (!saved) return saved.error();
  return std::nullopt;
}

}  // namespace

// Fields differ in what a blank means. A blank, invalid or non-positive home removes the stored
// one, while any other field left blank or invalid keeps its stored value. Storage errors return
// before the scan is started.
std::string save_industry_settings(const FormPairs& pairs) {
  auto failed = update("industry", [&](const json& stored) {
    json out = stored.is_object() ? stored : json::object();
    auto home = integer(form_field(pairs, "home"));
    if (home && *home > 0) out["home"] = *home;
    else out.erase("home");
    if (auto hub = integer(form_field(pairs, "buy_hub"))) out["buy_hub"] = *hub;
    for (const char* name : {"facility", "me_rig", "te_rig"})
      if (auto text = form_field(pairs, name); !text.empty()) out[name] = text;
    // Zero is a valid entry here, but a negative number is ignored. Infinity is written as null
    // over the old value.
    for (const char* name : {"per_jump", "load_m3", "collateral_cap", "own_per_m3", "share_pct", "structure_tax_pct"})
      if (auto v = non_negative(form_field(pairs, name))) out[name] = number(*v);
    return out;
  });
  if (failed) return *failed;
  start_industry_scan();
  return std::string(INDUSTRY_SETTINGS_SAVED);
}

// Browsers don't post unticked checkboxes, so the form sends each pilot as "pilot" and the ticked
// ones again as "use". With pilots A, B and C and ticks on A and C, the skip list becomes B.
std::string save_slot_plan(const FormPairs& pairs) {
  std::set<std::string> used;
  for (const auto& [k, v] : pairs)
    if (k == "use") used.insert(v);
  auto skip = json::array();
  for (const auto& [k, v] : pairs)
    if (k == "pilot" && !used.contains(v)) skip.push_back(v);
  auto or_default = [&](const char* name, double fallback) {
    return non_negative(form_field(pairs, name)).value_or(fallback);
  };
  json out = json::object();
  // The field is in millions and the stored value in single units: an entry of 50 is stored as
  // 50000000, which is also the default.
  auto bp_max = non_negative(form_field(pairs, "bp_max_m"));
  out["bp_max"] = number(bp_max ? *bp_max * 1000000.0 : 50000000.0);
  out["min_daily"] = number(or_default("min_daily", 5.0));
  out["min_margin_pct"] = number(or_default("min_margin_pct", 10.0));
  out["ore_pct"] = number(or_default("ore_pct", 0.0));
  // The clamp turns an entry of 0 into 1 and infinity into 720, so this value needs no null form.
  out["away_hours"] = std::clamp(or_default("away_hours", 24.0), 1.0, 720.0);
  out["skip"] = skip;
  if (auto failed = replace("industry_slots", out)) return *failed;
  return std::string(SLOT_PLAN_UPDATED);
}

std::string save_make_filter(const FormPairs& pairs) {
  json out = json::object();
  auto margin = non_negative(form_field(pairs, "min_margin_pct"));
  // Entries above 100, infinity included, are stored as 100, and the default of 8 applies only
  // when the field is blank or invalid.
  out["min_margin_pct"] = margin ? std::min(*margin, 100.0) : 8.0;
  out["min_daily"] = number(non_negative(form_field(pairs, "min_daily")).value_or(10.0));
  out["shown"] = std::clamp(non_negative(form_field(pairs, "shown")).value_or(25.0), 5.0, 250.0);
  if (auto failed = replace("industry_make", out)) return *failed;
  return std::string(MAKE_BAR_UPDATED);
}

// A missing or unreadable quantity counts as 0 and therefore removes the target. Removing an item
// that has no target changes nothing and still returns the removed note.
std::string save_industry_target(const FormPairs& pairs) {
  auto type_id = integer(form_field(pairs, "type_id"));
  if (!type_id) return std::string(BAD_ITEM);
  auto qty = integer(form_field(pairs, "qty")).value_or(0);
  // JSON object members are named by text, so the type id is stored in its decimal form.
  auto member = std::to_string(*type_id);
  auto failed = update("industry_targets", [&](const json& stored) {
    json out = stored.is_object() ? stored : json::object();
    if (qty < 1) out.erase(member);
    else out[member] = qty;
    return out;
  });
  if (failed) return *failed;
  return std::string(qty < 1 ? TARGET_REMOVED : TARGET_SAVED);
}

// Any action other than "remove" adds an entry. Entries have no id of their own: removal goes by
// position in the stored list, so the positions of all later entries move down by one.
std::string edit_industry_plan(const FormPairs& pairs) {
  if (form_field(pairs, "action") == "remove") {
    auto at = index(form_field(pairs, "index"));
    if (!at) return std::string(BAD_LINE);
    auto failed = update("industry_plan", [&](const json& stored) {
      json out = stored.is_array() ? stored : json::array();
      // The position is checked against the list as it is stored now, not as the page showed it.
      // One past the end leaves the list unchanged.
      if (*at < out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(*at));
      return out;
    });
    if (failed) return *failed;
    return std::string(PLAN_REMOVED);
  }
  auto type_id = integer(form_field(pairs, "type_id"));
  if (!type_id) return std::string(BAD_ITEM);
  // Zero, negative, blank and unreadable entries all become one run.
  auto runs = std::max<std::int64_t>(1, integer(form_field(pairs, "runs")).value_or(1));
  json entry = {{"type_id", *type_id}, {"runs", runs}, {"builder", form_field(pairs, "builder")}};
  auto failed = update("industry_plan", [&](const json& stored) {
    json out = stored.is_array() ? stored : json::array();
    // Adding the same item again makes a second entry instead of raising the runs of the first.
    out.push_back(entry);
    return out;
  });
  if (failed) return *failed;
  return std::string(PLAN_ADDED);
}

}  // namespace kestrin::app
