#pragma once
// The Ledger's figures kept between views: the archived manufacturing batches matched first in,
// first out against the stored pilots' sales, carried on as sales and jobs are stored (a sale
// after the others of its product, a batch that ended after them) and read whole again only
// when what they came from changed otherwise.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/industry_ledger.hpp"

namespace kestrin::app {

struct LedgerFigures {
  std::map<std::int64_t, domain::LedgerRow> rows;  // by product type id
  double job_fees = 0.0;                           // every archived job's fee
  bool any_job = false;                            // an archived job of any kind
  bool any_wallet = false;                         // a stored transaction or net-worth row
  std::uint64_t generation = 0;                    // another number whenever the figures are others
};
using LedgerFiguresPtr = std::shared_ptr<const LedgerFigures>;

// The figures of the sales of these pilots (character ids) at this fee rate (a fraction of
// revenue), or the user database's error when it can't be opened. One caller brings them up to
// date while the others asking meanwhile wait for it; no lock is held while it reads.
std::expected<LedgerFiguresPtr, std::string> ledger_figures(const std::filesystem::path& user_db,
                                                            std::vector<std::int64_t> own, double fee_rate);

// How the figures were brought up to date so far, for tests: read whole, or carried on by what
// was added.
struct LedgerReads {
  std::uint64_t whole = 0;
  std::uint64_t added = 0;
};
LedgerReads ledger_reads();

}  // namespace kestrin::app
