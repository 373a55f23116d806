#pragma once
// The Character page's tabs that read ESI each time they open, past the summary cache: Alerts,
// Contracts, Loyalty, Assets (one fetch-and-panel routine with a row builder each) and Fittings.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/esi/esi.hpp"

namespace kestrin::app {

// Client and ESI answer -> the panel body.
using TabRowBuilder = std::function<std::string(const core::EsiClient&, const nlohmann::json&)>;

struct EsiListTab {
  std::string_view tab;
  std::string_view title;
  std::string_view suffix;
  // Empty while the feature that builds the rows is not part of this build: the tab then says
  // so without asking ESI.
  TabRowBuilder rows;
};

// The four list tabs: alerts, contracts, loyalty, assets.
const std::vector<EsiListTab>& esi_list_tabs();
const EsiListTab* find_esi_list_tab(std::string_view tab);

// "/characters/{id}{suffix}" (every page for "/assets" and "/contracts") into the title's panel.
// The reads end by the page's deadline when one is given.
std::string render_esi_list_tab(std::int64_t character_id, std::string_view title, std::string_view suffix,
                                const TabRowBuilder& rows, const core::EsiDeadlinePtr& deadline = nullptr);
std::string render_fittings_tab(std::int64_t character_id, const core::EsiDeadlinePtr& deadline = nullptr);

std::string render_contract_rows(const core::EsiClient& client, const nlohmann::json& answer);
std::string render_loyalty_rows(const core::EsiClient& client, const nlohmann::json& answer);

// json_i64 of the key for every element, in order (0 when missing).
std::vector<std::int64_t> collect_json_ids(const std::vector<nlohmann::json>& elements, std::string_view key);

// A saved in-game fitting as EFT text, or nothing when it can't be converted. The fitting
// calculator installs the converter; without one no fit offers the calculator button.
using FittingToEft = std::function<std::optional<std::string>(const nlohmann::json&)>;
void set_fitting_to_eft(FittingToEft convert);
std::optional<std::string> esi_fitting_to_eft(const nlohmann::json& fitting);

}  // namespace kestrin::app
