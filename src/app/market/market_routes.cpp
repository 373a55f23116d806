/*
 * Answers the market screens' form posts and the item search. Each handler takes a decoded form or
 * query, does its work through run_blocking with a fallback value, and then replies. Staple edits
 * and hub changes redirect to the flips page, a rescan sends the page directly, and the search
 * returns JSON. Tab names from a form pass through a fixed list before they reach a URL or a
 * screen.
 */
#include "app/market/market_routes.hpp"

#include <httplib.h>

#include <expected>
#include <optional>

#include "app/jobs/jobs.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market.hpp"
#include "app/market/market_staples.hpp"
#include "app/readmodel/prefs.hpp"
#include "app/readmodel/readmodel_types.hpp"
#include "app/web/dispatch.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/router.hpp"
#include "app/web/shell.hpp"
#include "app/web/tab_form.hpp"
#include "core/clock.hpp"
#include "domain/text.hpp"

namespace kestrin::app {
namespace {

// Serves both adding and removing; the name is read only when adding.
struct StapleForm {
  std::int64_t type_id = 0;
  std::string name;
  KESTRIN_FORM(StapleForm) { return {{"type_id", &Self::type_id, true}, {"name", &Self::name}}; }
};

// `station_id` picks the new hub; `tab` only decides which page the user returns to.
struct HubForm {
  std::string tab;
  std::int64_t station_id = 0;
  KESTRIN_FORM(HubForm) { return {{"tab", &Self::tab}, {"station_id", &Self::station_id, true}}; }
};

using SaveOutcome = std::expected<void, std::string>;

// Reads, edits and saves "staples"; a value that can't be read stops before anything is saved.
SaveOutcome edit_staple(std::int64_t type_id, const std::optional<std::string>& name) {
  const double now = core::now_unix_secs();
  // The edit runs inside update_pref, on the value it has just read, so two posts close together
  // don't undo each other. Anything stored that isn't an object, such as null before the first
  // staple, counts as an empty one. A name adds or renames the type; no name removes it.
  auto saved = update_pref(STAPLES_PREF, [&](const nlohmann::json& current) {
    return edit_staples(current.is_object() ? current : nlohmann::json::object(), type_id, name, now);
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// The trimmed name, else the type's market name, else its decimal id.
std::string staple_name(std::int64_t type_id, std::string_view given) {
  const std::string_view trimmed = domain::trim_unicode(given);
  if (!trimmed.empty()) return std::string(trimmed);
  const auto names = market_type_names({type_id});
  auto it = names.find(type_id);
  return it != names.end() ? it->second : std::to_string(type_id);
}

// On failure the reply is a 400 with the reason as text. On success it is a redirect, so reloading
// the staples tab doesn't post the edit again.
void staple_action(httplib::Response& res, const StapleForm& form, bool add) {
  auto outcome = run_blocking<SaveOutcome>(
      [&]() -> SaveOutcome {
        // The name is looked up inside the blocking work, since a blank one may need the static
        // data. A removal passes no name and skips the lookup.
        return edit_staple(form.type_id, add ? std::optional(staple_name(form.type_id, form.name)) : std::nullopt);
      },
      std::unexpected(std::string(add ? "Couldn't save the staple." : "Couldn't remove the staple.")));
  if (!outcome) return send_text(res, 400, outcome.error());
  send_redirect(res, "/flips?tab=staples");
}

void hub_action(httplib::Response& res, const HubForm& form) {
  // False both when the change failed and when it reports no change. Either way the scans below
  // are skipped and the user is still sent back.
  const bool changed = run_blocking<bool>(
      [&] {
        auto r = change_market_hub(form.station_id);
        return r && *r;
      },
      false);
  if (changed) {
    // The LP and industry scans value everything at the hub; this build may lack either one.
    run_blocking<bool>(
        [] {
          run_job("lp-scan");
          return true;
        },
        false);
    // Kept apart from the call above, so that a failure to start the LP scan doesn't stop the
    // industry scan from starting.
    run_blocking<bool>(
        [] {
          run_job("industry-scan");
          return true;
        },
        false);
  }
  // hub_return_tab gives back one of its own literals, so the posted text never becomes part of
  // the redirect address. "haul" isn't among them and leads to "flips".
  send_redirect(res, "/flips?tab=" + std::string(hub_return_tab(form.tab)));
}

// Starts the scan first and then renders the page, so the page is loaded after the scan was asked
// for. From "staples" the flip scan starts and the flips tab is shown.
void rescan_action(httplib::Response& res, const ShellEnv& env, const TabForm& form) {
  const bool haul = form.tab == "haul";
  run_blocking<bool>(
      [haul] {
        if (haul) start_haul_scan();
        else start_flip_scan();
        return true;
      },
      false);
  const std::string tab(rescan_page_tab(form.tab));
  // Orders is a screen of its own in the shell, while the other tabs belong to "flips".
  const std::string screen = tab == "orders" ? "orders" : "flips";
  const std::string html = load_screen(std::nullopt, screen, tab, QueryMap{{"tab", tab}});
  send_page(res, render_shell(env, screen, "/flips",
                              screen == "orders" ? std::optional<std::string>("orders") : std::nullopt, std::nullopt,
                              std::nullopt, html));
}

// A missing "q" is searched as an empty string. If the search fails, the reply still has a "types"
// array, an empty one, so the page's script needs no separate case.
void market_types_action(httplib::Response& res, const QueryMap& query) {
  auto found = query.find("q");
  const std::string q = found != query.end() ? found->second : std::string();
  auto types = run_blocking<nlohmann::json>(
      [&] {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, name] : search_market_types(q, MARKET_TYPES_LIMIT)) {
          list.push_back({{"id", id}, {"name", name}});
        }
        return list;
      },
      nlohmann::json::array());
  send_json(res, nlohmann::json{{"types", std::move(types)}});
}

}  // namespace

std::string_view hub_return_tab(std::string_view tab) {
  for (std::string_view known : {"deals", "staples", "orders"}) {
    if (tab == known) return known;
  }
  return "flips";
}

// Differs from hub_return_tab in one name: "haul" is kept here and "staples" isn't.
std::string_view rescan_page_tab(std::string_view tab) {
  for (std::string_view known : {"haul", "deals", "orders"}) {
    if (tab == known) return known;
  }
  return "flips";
}

// The rescan handler captures its own shared_ptr to `env`, which keeps the shell data alive as
// long as the route exists.
void add_market_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  get_query(routes, "/market/types",
            [](const httplib::Request&, httplib::Response& res, QueryMap query) { market_types_action(res, query); });
  post_form<StapleForm>(routes, "/staples/add", [](const httplib::Request&, httplib::Response& res, StapleForm form) {
    staple_action(res, form, true);
  });
  post_form<StapleForm>(routes, "/staples/remove",
                        [](const httplib::Request&, httplib::Response& res, StapleForm form) {
                          staple_action(res, form, false);
                        });
  post_form<HubForm>(routes, "/flips/hub",
                     [](const httplib::Request&, httplib::Response& res, HubForm form) { hub_action(res, form); });
  post_form<TabForm>(routes, "/flips/rescan", [env](const httplib::Request&, httplib::Response& res, TabForm form) {
    rescan_action(res, *env, form);
  });
}

}  // namespace kestrin::app
