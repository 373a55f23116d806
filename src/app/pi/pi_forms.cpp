// The PI page's settings forms.
#include "app/pi/pi_forms.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "app/pi/pi_scan.hpp"
#include "app/pi/pi_settings.hpp"
#include "app/readmodel/prefs.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

using nlohmann::json;

std::optional<double> decimal(const std::string& text) {
  auto v = parse_form_f64(text);
  return v ? std::optional(*v) : std::nullopt;
}

std::optional<double> above_zero(const std::string& text) {
  auto v = decimal(text);
  return v && *v > 0.0 ? v : std::nullopt;
}

std::optional<double> non_negative(const std::string& text) {
  auto v = decimal(text);
  return v && *v >= 0.0 ? v : std::nullopt;
}

// A figure that is not finite has no JSON form; it is stored as null, which reads as the default.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json systems_array(const std::vector<std::string>& names) {
  json out = json::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

// One read-modify-write of "pi" (a stored value that is not an object starts afresh); on
// success the scan starts and the reply is returned.
std::expected<std::string, std::string> save(const std::function<void(json&)>& change, std::string_view reply) {
  auto saved = update_pref("pi", [&](const json& stored) {
    json out = stored.is_object() ? stored : json::object();
    change(out);
    return out;
  });
  if (!saved) return std::unexpected(saved.error());
  start_pi_scan();
  return std::string(reply);
}

}  // namespace

std::vector<std::string> form_values(const FormPairs& pairs, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs)
    if (k == name) out.emplace_back(domain::trim_unicode(v));
  return out;
}

std::expected<std::string, std::string> save_pi_settings(const FormPairs& pairs) {
  const std::string typed = form_field(pairs, "systems");
  std::vector<std::string> systems;
  for (auto piece : domain::split_view(typed, ','))
    if (auto name = domain::trim_unicode(piece); !name.empty()) systems.emplace_back(name);
  const auto min_sec = decimal(form_field(pairs, "min_sec"));
  const auto max_jumps = parse_form_i64(form_field(pairs, "max_jumps"));
  return save(
      [&](json& pi) {
        pi["systems"] = systems_array(systems);
        pi.erase("system");
        if (min_sec) pi["min_sec"] = number(std::clamp(*min_sec, -1.0, 1.0));
        if (max_jumps) pi["max_jumps"] = std::clamp<std::int64_t>(*max_jumps, 0, 200);
        for (const char* name : {"per_head", "per_head_low", "per_head_null", "visit_days"})
          if (auto v = above_zero(form_field(pairs, name))) pi[name] = number(*v);
        if (auto v = non_negative(form_field(pairs, "tax_pct"))) pi["tax_pct"] = number(*v);
      },
      PI_SETTINGS_SAVED);
}

std::expected<std::string, std::string> save_pi_system_terms(const FormPairs& pairs) {
  const auto names = form_values(pairs, "ov_name");
  const auto taxes = form_values(pairs, "ov_tax");
  const auto heads = form_values(pairs, "ov_head");
  json terms = json::object();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    const auto tax = i < taxes.size() ? non_negative(taxes[i]) : std::nullopt;
    const auto head = i < heads.size() ? above_zero(heads[i]) : std::nullopt;
    // A row with neither figure is dropped: it leaves out its system, and a later empty row
    // of a name typed twice doesn't undo the earlier one.
    if (!tax && !head) continue;
    json row = json::object();
    if (tax) row["tax_pct"] = number(*tax);
    if (head) row["per_head"] = number(*head);
    terms[names[i]] = std::move(row);
  }
  return save([&](json& pi) { pi["system_terms"] = terms; }, PI_TERMS_SAVED);
}

std::expected<std::string, std::string> edit_pi_systems(const FormPairs& pairs) {
  const std::string name = form_field(pairs, "system");
  if (name.empty()) return std::unexpected(std::string(PI_PICK_A_SYSTEM));
  const std::string mode = form_field(pairs, "mode");
  auto same = [&](const std::string& entry) { return domain::iequals_ascii(entry, name); };
  std::string reply;
  if (mode == "remove") reply = "Removed " + name + ". Rescanning.";
  else if (mode == "add") reply = "Added " + name + " to your PI systems. Rescanning.";
  else reply = "Planning in " + name + ". Rescanning.";
  return save(
      [&](json& pi) {
        // The list as the settings read it (a list still under the older "system" key carries
        // over), taken inside the one read-modify-write so two quick clicks both count.
        auto list = domain::pi_settings_from_json(pi).systems;
        if (mode == "remove") std::erase_if(list, same);
        else if (mode == "add") {
          if (std::none_of(list.begin(), list.end(), same)) list.push_back(name);
        } else {
          list = {name};
        }
        pi["systems"] = systems_array(list);
        pi.erase("system");
      },
      reply);
}

std::expected<std::string, std::string> save_pi_planet_taxes(const FormPairs& pairs) {
  const auto ids = form_values(pairs, "pt_id");
  const auto taxes = form_values(pairs, "pt_tax");
  return save(
      [&](json& pi) {
        json stored = pi.contains("planet_tax") && pi["planet_tax"].is_object() ? pi["planet_tax"] : json::object();
        // Planets given a figure by an earlier row of this form: a later empty row of the same
        // planet is dropped, not an eraser.
        std::set<std::int64_t> given;
        for (std::size_t i = 0; i < ids.size(); ++i) {
          const auto id = domain::parse_i64_strict(ids[i]);
          if (!id) continue;
          const auto tax = i < taxes.size() ? non_negative(taxes[i]) : std::nullopt;
          if (!tax && given.contains(*id)) continue;
          // Every member naming this planet goes ("+123" and "123" are one planet); the figure
          // is kept under the id's plain decimal.
          for (auto it = stored.begin(); it != stored.end();) {
            if (domain::parse_i64_strict(it.key()) == id) it = stored.erase(it);
            else ++it;
          }
          if (!tax) continue;
          stored[std::to_string(*id)] = number(*tax);
          given.insert(*id);
        }
        pi["planet_tax"] = std::move(stored);
      },
      PI_TAXES_SAVED);
}

}  // namespace kestrin::app
