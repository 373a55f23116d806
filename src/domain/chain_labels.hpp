#pragma once
// The words of the chain map for kinds of space: the wormhole class labels, the label of the
// space a wormhole type leads into, its short and lower-case forms, the short label of a
// signature and the tag of a hole in the chain tree.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/chain_map.hpp"
#include "domain/chain_sigs.hpp"

namespace kestrin::domain {

struct WhClassLabel {
  std::int32_t wh_class;
  std::string_view label;  // empty for a class without a label (24)
};

// Class numbers 1 to 25 of the static data and their labels.
inline constexpr std::array<WhClassLabel, 25> WH_CLASS_LABELS = {{
    {1, "C1"},        {2, "C2"},       {3, "C3"},       {4, "C4"},       {5, "C5"},
    {6, "C6"},        {7, "High-sec"}, {8, "Low-sec"},  {9, "Null-sec"}, {10, "Null-sec"},
    {11, "Null-sec"}, {12, "Thera"},   {13, "C13"},     {14, "Drifter"}, {15, "Drifter"},
    {16, "Drifter"},  {17, "Drifter"}, {18, "Drifter"}, {19, "Abyssal"}, {20, "Abyssal"},
    {21, "Abyssal"},  {22, "Abyssal"}, {23, "Abyssal"}, {24, ""},        {25, "Pochven"},
}};

inline constexpr std::string_view EXIT_SIDE_LABEL = "unknown (exit side)";

// The label of a class in the table; nothing for 24 and numbers outside 1..25.
std::optional<std::string_view> wh_class_label(std::int32_t wh_class);

// The label of the space the type leads into: "unknown (exit side)" without a target class,
// "class {}" for a class without a label.
std::string wh_target_label(const WormholeType& type);
// "HS", "LS", "NS", "PO", empty for the exit side; any other label trimmed.
std::string class_short_tag(std::string_view label);
// "high-sec", "low-sec", "null-sec", empty for the exit side; any other label unchanged.
std::string security_word(std::string_view label);
// ".C3" for a wormhole, "ABC ?" without a group, "ABC Data" for a site, at most 100 characters.
std::string signature_label(const Signature& sig, std::string_view target_label);
// "*1 C3 EOL crit": the hole count (at least 1), the short tag, the marks.
std::string chain_node_tag(std::int64_t count, std::string_view label, bool end_of_life, bool mass_critical);

}  // namespace kestrin::domain
