#pragma once
// EFT fit text, the game client's plain-text fitting format, both ways: a pasted fit read into
// an EftFit, and a fitting saved in game (one element of ESI's /characters/{}/fittings answer)
// written as EFT text with each weapon's charge taken from the fit's cargo.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/dogma_tables.hpp"

namespace kestrin::domain {

inline constexpr std::string_view EFT_EMPTY = "Paste a fit: it starts with [Ship, Name].";
inline constexpr std::string_view EFT_NO_HEADER = "A fit starts with a line like [Rifter, My Rifter].";
inline constexpr std::string_view EFT_NO_SHIP = "The first line has no ship name.";

struct EftModule {
  std::string name;
  std::optional<std::string> charge;
  bool offline = false;
  bool operator==(const EftModule&) const = default;
};

struct EftItem {
  std::string name;
  std::int64_t quantity = 0;
  bool operator==(const EftItem&) const = default;
};

struct EftFit {
  std::string ship;
  std::string name;
  std::vector<EftModule> modules;  // every body line that is not an item line, in text order
  std::vector<EftItem> items;      // every body line ending in " x" and a whole number
  bool operator==(const EftFit&) const = default;
};

// The first fit of the text (a second header ends it); an error text for a missing or bad header.
std::expected<EftFit, std::string> parse_eft(std::string_view text);

// EFT text of a saved fitting; nothing when its ship type, the ship's name or its item list is
// missing or unusable.
std::optional<std::string> esi_fitting_to_eft(const DogmaTables& tables, const nlohmann::json& fitting);

}  // namespace kestrin::domain
