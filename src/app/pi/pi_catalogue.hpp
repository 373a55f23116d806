#pragma once
// The chain catalogue of the PI scan priced at the user's market hub.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/readmodel/readmodel_prices.hpp"
#include "core/sde/sde_schema.hpp"
#include "domain/flipper.hpp"
#include "domain/pi_catalogue.hpp"

namespace kestrin::app {

using domain::PiChain;
using domain::ValuedCatalogue;
using domain::ValuedPlan;

// The hub's lowest sell of every aggregate with a sell price and sell orders above 0.
std::map<std::int64_t, double> hub_sell_prices(const AggregateMap& aggregates);

struct ValuedChains {
  ValuedCatalogue valued;
  double fees = 0;                 // broker fee plus sales tax, a fraction
  std::vector<std::string> notes;  // what the valuation had to do without
};

// Values every plan with the prices and sales speeds given (the pure part of the valuation);
// volumes are read once per product.
ValuedChains value_plans(const domain::ChainCatalogueBuild& build, const std::map<std::int64_t, double>& hub_prices,
                         const std::map<std::int64_t, domain::SellSpeed>& speeds, double fees,
                         const std::map<std::int64_t, std::string>& type_names,
                         const std::function<double(std::int64_t)>& volume);

// Reads the hub prices, sales speeds and trade fees and values every plan of the catalogue.
ValuedChains value_chain_catalogue(const domain::ChainCatalogueBuild& build, core::UniverseDb& db,
                                   const std::map<std::int64_t, std::string>& type_names);

}  // namespace kestrin::app
