#pragma once
// The chain links of the table wh_links in the user database: loading the live ones (which
// deletes the expired rows), saving one, and the same on a connection the caller holds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db.hpp"
#include "domain/chain_model.hpp"

namespace kestrin::app {

using domain::link_expiry;
using domain::LinkKey;
using domain::LinkMap;
using domain::WhLink;

// The links live at `now` by (a, b); expired rows are deleted one by one. Never fails: an
// error gives the links read so far, or none.
LinkMap load_wh_links(const std::filesystem::path& db_path, double now);
// INSERT OR REPLACE of the whole row; the error's text on failure.
std::expected<void, std::string> save_wh_link(const std::filesystem::path& db_path, const WhLink& link);

// The stored row of (a, b) whatever its expiry: nothing when there is none; an error when
// the table can't be read or the row doesn't read as a link.
core::DbResult<std::optional<WhLink>> read_wh_link(core::Db& db, std::int64_t a, std::int64_t b);
core::DbResult<void> write_wh_link(core::Db& db, const WhLink& link);

}  // namespace kestrin::app
