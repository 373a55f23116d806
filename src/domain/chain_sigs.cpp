/*
 * Pasted scanner text becomes signature records, which are then merged with those stored for the
 * system. The merge treats the paste as the full list: what it omits ends up in gone, not in
 * merged. It relies on the parser leaving one record per id, since it does not remove repeats from
 * the pasted list itself. Typed type codes are normalised separately.
 */
#include "domain/chain_sigs.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

// Three ASCII capitals, "-", three ASCII digits.
bool is_signature_id(std::string_view id) {
  // The length test comes first so that the fixed indexes below stay in range.
  if (id.size() != 7 || id[3] != '-') return false;
  for (int i = 0; i < 3; ++i) {
    if (id[i] < 'A' || id[i] > 'Z') return false;
    if (id[4 + i] < '0' || id[4 + i] > '9') return false;
  }
  return true;
}

// "12,5%" -> 12.5. Only a finite number reads: a "nan" or an overflowing exponent gives 0,
// like any other text that does not read.
double signal_of(std::string_view column) {
  std::string_view s = trim_unicode(column);
  while (s.ends_with('%')) s.remove_suffix(1);
  std::string text(s);
  std::replace(text.begin(), text.end(), ',', '.');
  auto v = parse_f64_decimal(text);
  if (!v || !std::isfinite(*v)) return 0.0;
  return *v;
}

// The larger of two signals; a value that is not a number loses.
double larger_signal(double a, double b) {
  // std::max would return a NaN given as its first argument, so both sides are tested beforehand.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

std::vector<Signature> parse_probe_paste(std::string_view text) {
  std::vector<Signature> out;
  // Maps each id to its index in out.
  std::unordered_map<std::string, std::size_t> at;
  std::vector<std::string_view> lines = split_view(text, '\n');
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> cols = split_view(line, '\t');
    for (auto& c : cols) c = trim_unicode(c);
    if (cols.size() < 4 || !is_signature_id(cols[0])) continue;
    if (cols[1] != "Cosmic Signature") continue;
    Signature sig;
    sig.sig_id = std::string(cols[0]);
    sig.grp = std::string(cols[2]);
    sig.name = std::string(cols[3]);
    // A line with just four columns carries no signal and gets 0.
    sig.signal = cols.size() == 4 ? 0.0 : signal_of(cols[4]);
    // The index stored is the one push_back is about to fill. For lines ABC-123, DEF-456, ABC-123
    // the third finds index 0 and overwrites it, leaving two records.
    auto [it, inserted] = at.try_emplace(sig.sig_id, out.size());
    if (inserted) {
      out.push_back(std::move(sig));
    } else {
      out[it->second] = std::move(sig);
    }
  }
  return out;
}

SignatureMerge merge_signatures(const std::vector<Signature>& stored, const std::vector<Signature>& pasted) {
  // Keys and pointers refer into stored, which must stay unchanged during the merge. If stored
  // repeats an id, the first one wins.
  std::unordered_map<std::string_view, const Signature*> by_id;
  for (const auto& s : stored) by_id.try_emplace(s.sig_id, &s);
  SignatureMerge out;
  std::unordered_map<std::string_view, bool> listed;
  for (const auto& p : pasted) {
    listed[p.sig_id] = true;
    auto it = by_id.find(p.sig_id);
    if (it == by_id.end()) {
      out.merged.push_back(p);
      continue;
    }
    const Signature& s = *it->second;
    Signature m;
    m.sig_id = p.sig_id;
    m.grp = p.grp.empty() ? s.grp : p.grp;
    m.name = p.name.empty() ? s.name : p.name;
    // A weaker rescan does not lower a signal already reached.
    m.signal = larger_signal(p.signal, s.signal);
    m.code = s.code;
    m.note = s.note;
    m.missing = false;
    out.merged.push_back(std::move(m));
  }
  std::sort(out.merged.begin(), out.merged.end(),
            [](const Signature& a, const Signature& b) { return a.sig_id < b.sig_id; });
  for (const auto& s : stored) {
    // Copied as stored: the missing flag is not set here.
    if (!listed.contains(s.sig_id)) out.gone.push_back(s);
  }
  return out;
}

std::string normalize_wormhole_code(std::string_view text) {
  std::string code(trim(text));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // "wormhole k162" is upper-cased, loses its first 8 characters and is trimmed to "K162". A text
  // this long without the prefix is rejected, and one of 5 to 7 characters fails the length test
  // below.
  if (code.size() >= 8) {
    if (!code.starts_with("WORMHOLE")) return {};
    code = std::string(trim(std::string_view(code).substr(8)));
  }
  if (code.size() != 4 || code[0] < 'A' || code[0] > 'Z') return {};
  for (int i = 1; i < 4; ++i) {
    if (code[i] < '0' || code[i] > '9') return {};
  }
  return code;
}

}  // namespace kestrin::domain
