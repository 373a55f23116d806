// The planetary-industry settings as read from their stored JSON preference, with defaults.
#include "domain/pi_prefs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "domain/text.hpp"
#include "domain/unicode_case.hpp"

namespace kestrin::domain {

namespace {

using nlohmann::json;

// A missing key and a value of another type, such as "5" in quotes or true, give the same empty
// answer, so callers can fall back to a default without telling the cases apart.
std::optional<double> number(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Zero and negative figures count as absent, so value_or at the call sites replaces them with the
// default.
std::optional<double> positive(const json& obj, const char* key) {
  auto v = number(obj, key);
  if (v && *v > 0) return v;
  return std::nullopt;
}

// Stored percentages become fractions here: 12.5 gives 0.125. Unlike positive(), this accepts 0,
// because a tax of nothing is a valid setting.
std::optional<double> percent(const json& obj, const char* key) {
  auto v = number(obj, key);
  if (v && *v >= 0) return *v / 100.0;
  return std::nullopt;
}

void add_name(std::vector<std::string>& out, std::string_view name) {
  auto t = trim_unicode(name);
  if (!t.empty()) out.emplace_back(t);
}

// std::from_chars reads a minus sign but rejects a plus, so one leading plus is removed by hand.
// "+-5" is refused before it could be read as -5. Trailing characters and values beyond 64 bits
// give nothing.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

PiSettings pi_settings_from_json(const json& pref) {
  PiSettings s;
  if (!pref.is_object()) return s;

  // An array under "systems" wins even when it is empty; the comma-separated "system" text is read
  // just when there is no such array.
  if (auto it = pref.find("systems"); it != pref.end() && it->is_array()) {
    for (const auto& e : *it)
      if (e.is_string()) add_name(s.systems, e.get_ref<const std::string&>());
  } else if (auto old = pref.find("system"); old != pref.end() && old->is_string()) {
    std::string_view text = old->get_ref<const std::string&>();
    for (std::size_t start = 0;;) {
      auto comma = text.find(',', start);
      add_name(s.systems, text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }

  if (auto it = pref.find("system_terms"); it != pref.end() && it->is_object()) {
    for (const auto& [name, member] : it->items()) {
      SystemTerms t;
      if (member.is_object()) {
        t.owner_tax = percent(member, "tax_pct");
        t.per_head = positive(member, "per_head");
      }
      // The lower-cased key is what candidate_terms looks up. Names that differ just in case share
      // one entry, and the last one read wins. A member that is no object stores empty terms,
      // which override nothing.
      s.system_terms.insert_or_assign(to_lower_unicode(name), t);
    }
  }

  if (auto it = pref.find("planet_tax"); it != pref.end() && it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      auto id = parse_i64(name);
      if (id && value.is_number() && value.get<double>() >= 0) s.planet_tax[*id] = value.get<double>() / 100.0;
    }
  }

  if (auto v = number(pref, "min_sec")) s.min_sec = std::clamp(*v, -1.0, 1.0);
  auto stored_head = positive(pref, "per_head");
  s.per_head = stored_head.value_or(400.0);
  // Both other bands fall back to the per_head resolved one line earlier, so that line must come
  // first: a lone stored per_head of 500 gives 500 in each band.
  s.per_head_low = positive(pref, "per_head_low").value_or(s.per_head);
  s.per_head_null = positive(pref, "per_head_null").value_or(s.per_head);
  if (auto v = percent(pref, "tax_pct")) s.owner_tax = *v;
  if (auto v = positive(pref, "visit_days")) s.visit_days = std::min(*v, 14.0);
  if (auto it = pref.find("max_jumps"); it != pref.end()) {
    if (it->is_number_unsigned()) {
      // Larger unsigned values are ignored and leave the default of 15, while 201 up to this limit
      // becomes 200. Negative integers become 0, and fractional numbers are ignored.
      if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        s.max_jumps = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 200));
    } else if (it->is_number_integer())
      s.max_jumps = static_cast<std::uint32_t>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 200));
  }
  return s;
}

CandidateTerms candidate_terms(const PiSettings& settings, const std::unordered_map<std::int64_t, ReachJumps>& reach,
                               const std::map<std::int64_t, MeasuredYield>& measured, std::int64_t system_id,
                               const std::string& name, double security) {
  CandidateTerms t;
  t.name = name;
  t.security = security;
  const SystemTerms* over = nullptr;
  if (auto it = settings.system_terms.find(to_lower_unicode(name)); it != settings.system_terms.end())
    over = &it->second;
  auto m = measured.find(system_id);
  if (over && over->per_head) {
    t.per_head = *over->per_head;
    t.head_source = HeadSource::user;
  } else if (m != measured.end() && m->second.per_head > 0) {
    // Catalogue keys match by exact yield and are planned for rounded measured rates, so an
    // unrounded rate here would find no plans.
    t.per_head = std::round(m->second.per_head);
    t.head_source = HeadSource::measured;
    t.measured_extractors = m->second.extractors;
    t.measured_days = m->second.days;
  } else {
    t.head_source = HeadSource::band;
    // Bands go by security to one decimal: 0.47 rounds to 0.5 and takes per_head, 0.44 rounds to
    // 0.4 and takes per_head_low. A value such as 0.03 would round to 0, so it is tested first and
    // stays in the low band.
    double r = std::round(security * 10.0) / 10.0;
    if (security > 0 && security < 0.05) t.per_head = settings.per_head_low;
    else if (r >= 0.499999999) t.per_head = settings.per_head;
    else if (r > 0) t.per_head = settings.per_head_low;
    else t.per_head = settings.per_head_null;
  }
  // Tax and yield are overridden independently. The test is whether a tax was set, not its size,
  // so a user's tax of 0 holds.
  t.tax_is_users = over && over->owner_tax;
  t.owner_tax = t.tax_is_users ? *over->owner_tax : settings.owner_tax;
  // Without a route both jump counts stay 0, so route_found has to be checked before they are read
  // as a distance.
  if (auto it = reach.find(system_id); it != reach.end()) {
    t.route_found = true;
    t.hs_jumps = it->second.highsec_leg;
    t.extra_jumps = it->second.further_jumps;
  }
  return t;
}

}  // namespace kestrin::domain
