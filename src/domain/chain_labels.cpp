/*
 * Turns class numbers, wormhole types and signatures into the short texts of the chain map.
 * wh_target_label gives the full label, and class_short_tag shortens such a label for
 * signature_label and chain_node_tag. The functions match labels by their exact text, so a changed
 * entry in WH_CLASS_LABELS must be changed in those comparisons as well.
 */
#include "domain/chain_labels.hpp"

#include <fmt/format.h>

#include "domain/text.hpp"

namespace kestrin::domain {

namespace {

// The first `n` characters of UTF-8 text (bytes that start no character count as one each).
std::string first_chars(std::string text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where
    // character n + 1 starts, so no character is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) {
      text.resize(i);
      return text;
    }
    ++chars;
  }
  return text;
}

}  // namespace

std::optional<std::string_view> wh_class_label(std::int32_t wh_class) {
  if (wh_class < 1 || wh_class > 25) return std::nullopt;
  // The class minus 1 is the index, which holds only while the table lists 1 to 25 in order
  // without gaps.
  const auto label = WH_CLASS_LABELS[static_cast<std::size_t>(wh_class - 1)].label;
  if (label.empty()) return std::nullopt;
  return label;
}

std::string wh_target_label(const WormholeType& type) {
  if (!type.target_class) return std::string(EXIT_SIDE_LABEL);
  if (auto label = wh_class_label(*type.target_class)) return std::string(*label);
  return fmt::format("class {}", *type.target_class);
}

std::string class_short_tag(std::string_view label) {
  const std::string_view t = trim_unicode(label);
  if (t == "High-sec") return "HS";
  if (t == "Low-sec") return "LS";
  if (t == "Null-sec") return "NS";
  if (t == "Pochven") return "PO";
  // The empty tag leaves a wormhole signature as just "." and drops the tag from a chain node.
  if (t == EXIT_SIDE_LABEL) return {};
  return std::string(t);
}

std::string security_word(std::string_view label) {
  if (label == "High-sec") return "high-sec";
  if (label == "Low-sec") return "low-sec";
  if (label == "Null-sec") return "null-sec";
  if (label == EXIT_SIDE_LABEL) return {};
  return std::string(label);
}

std::string signature_label(const Signature& sig, std::string_view target_label) {
  const auto dash = sig.sig_id.find('-');
  // "ABC-123" gives "ABC"; without a dash find returns npos and the whole id is kept.
  const std::string prefix = sig.sig_id.substr(0, dash);
  std::string out;
  // A wormhole code is enough to make it a wormhole, whatever the group says.
  if (sig.grp == "Wormhole" || !sig.code.empty()) {
    out = "." + class_short_tag(target_label);
  } else if (sig.grp.empty()) {
    out = prefix + " ?";
  } else if (sig.grp == "Data Site") {
    out = prefix + " Data";
  } else if (sig.grp == "Relic Site") {
    out = prefix + " Relic";
  } else if (sig.grp == "Gas Site") {
    out = prefix + " Gas";
  } else if (sig.grp == "Ore Site") {
    out = prefix + " Ore";
  } else if (sig.grp == "Combat Site") {
    out = prefix + " Combat";
  } else {
    out = prefix + " " + sig.grp;
  }
  // The size is in bytes and never below the number of characters, so text of up to 100 bytes
  // needs no count.
  if (out.size() > 100) out = first_chars(std::move(out), 100);
  return out;
}

std::string chain_node_tag(std::int64_t count, std::string_view label, bool end_of_life, bool mass_critical) {
  std::string out = fmt::format("*{}", count < 2 ? 1 : count);
  if (const std::string tag = class_short_tag(label); !tag.empty()) out += " " + tag;
  if (end_of_life) out += " EOL";
  if (mass_critical) out += " crit";
  return out;
}

}  // namespace kestrin::domain
