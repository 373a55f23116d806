#pragma once
// The side panels of the selected system on the chain page: the Signatures panel (the system's
// class, effect and statics, the unscanned count, the way out, the hub routes, every stored
// signature with its forms and gas value), then who lives there and its D-scans.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/chain/chain_exits.hpp"
#include "domain/chain_model.hpp"
#include "domain/chain_sigs.hpp"

namespace kestrin::app {

struct GasSiteValue {
  double value = 0.0;  // ISK
  std::string title;
  bool operator==(const GasSiteValue&) const = default;
};
using GasSiteValues = std::map<std::string, GasSiteValue>;

void render_chain_panels(std::string& out, std::int64_t system, const std::string& system_name,
                         const std::vector<domain::Signature>& signatures, const domain::StarMap* map,
                         const std::vector<domain::WhLink>& links, double now, const LinkMasses& masses);

std::string statics_facts_line(std::int64_t system, const domain::StarMap* map);
GasSiteValues gas_site_values(const std::vector<domain::Signature>& signatures);
std::string render_signature_rows(std::int64_t system, const std::vector<domain::Signature>& signatures,
                                  const domain::StarMap* map, const std::vector<domain::WhLink>& links,
                                  const std::optional<std::pair<std::string, std::string>>& way_out_sig,
                                  const GasSiteValues& gas);

}  // namespace kestrin::app
