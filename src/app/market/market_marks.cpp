#include "app/market/market_marks.hpp"

#include <variant>

#include "app/readmodel/prefs.hpp"
#include "core/clock.hpp"
#include "core/user_db.hpp"

namespace kestrin::app {
namespace {

nlohmann::json stored_setting(std::string_view key) {
  auto value = core::get_setting(core::user_db_path(), key);
  if (!value || !*value) return nullptr;
  return std::move(**value);
}

}  // namespace

MarkReply mark_flip(std::string_view kind, std::string_view pilot, std::int64_t type_id, std::int64_t order_id,
                    double price) {
  auto checked = domain::check_flip_mark(kind, pilot, type_id, order_id, price);
  if (auto* refusal = std::get_if<std::string>(&checked)) return {false, std::move(*refusal)};
  auto& accepted = std::get<domain::MarkAccepted>(checked);
  save_flip_mark(kind, accepted.item);
  return {true, std::move(accepted.message)};
}

void save_flip_mark(std::string_view kind, const domain::MarkItem& item) {
  const domain::MarkPlace place = domain::mark_place(kind, item);
  // Read, change and write under the setting's own lock; a read error stops the save, so a
  // database hiccup never turns into a save that wipes the marks already stored.
  (void)update_pref(place.setting, [&](const nlohmann::json& stored) {
    return domain::with_mark(stored, place, item, core::now_unix_secs());
  });
}

std::set<std::string> recent_mark_keys(std::string_view setting, double kept_secs) {
  return domain::fresh_mark_keys(stored_setting(setting), kept_secs, core::now_unix_secs());
}

std::vector<domain::FlipMark> recent_flip_marks() {
  const double now = core::now_unix_secs();
  return domain::fresh_flip_marks(stored_setting(domain::FLIPS_PLACED), stored_setting(domain::SELL_LISTED), now);
}

}  // namespace kestrin::app
