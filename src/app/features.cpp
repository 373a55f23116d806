/*
 * Binds the separate features into one dashboard through two constant tables and two functions. A
 * screen row turns a ScreenRequest into the arguments its page builder takes; a job row names the
 * work to run and, where the job leaves problems behind, the function that drops them.
 * add_feature_routes registers the action routes, and start_features connects features that draw
 * on each other by storing callbacks. The tables hold no changing state, while the callbacks have
 * to be in place before the job loops start.
 */
#include "app/features.hpp"

#include "app/access/access.hpp"
#include "app/access/access_routes.hpp"
#include "app/access/login_routes.hpp"
#include "app/chain/chain_page.hpp"
#include "app/chain/chain_routes.hpp"
#include "app/chain/chain_sources.hpp"
#include "app/chain/notifier.hpp"
#include "app/chain/tracker.hpp"
#include "app/finance/finance.hpp"
#include "app/finance/finance_page.hpp"
#include "app/finance/finance_routes.hpp"
#include "app/finance/mining_page.hpp"
#include "app/finance/plex_page.hpp"
#include "app/fitting/fitting.hpp"
#include "app/fitting/fitting_page.hpp"
#include "app/fitting/fitting_routes.hpp"
#include "app/game/game_routes.hpp"
#include "app/gankers/gank_feed.hpp"
#include "app/gankers/gank_sweep.hpp"
#include "app/gankers/gankers_page.hpp"
#include "app/gankers/gankers_routes.hpp"
#include "app/home/dashboard.hpp"
#include "app/industry/industry.hpp"
#include "app/industry/industry_invention.hpp"
#include "app/industry/industry_ledger_tab.hpp"
#include "app/industry/industry_page.hpp"
#include "app/industry/industry_routes.hpp"
#include "app/industry/industry_sync.hpp"
#include "app/lp/lp_page.hpp"
#include "app/lp/lp_routes.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/haul_scan.hpp"
#include "app/market/market.hpp"
#include "app/market/market_hubs_page.hpp"
#include "app/market/market_page.hpp"
#include "app/market/market_routes.hpp"
#include "app/market/market_staples.hpp"
#include "app/market/own_orders.hpp"
#include "app/market/ticket.hpp"
#include "app/market/ticket_routes.hpp"
#include "app/missions/mission_hulls.hpp"
#include "app/missions/mission_wiki.hpp"
#include "app/missions/missions_page.hpp"
#include "app/missions/missions_routes.hpp"
#include "app/pi/pi_page.hpp"
#include "app/pi/pi_routes.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/pi/pi_sync.hpp"
#include "app/pilots/alts.hpp"
#include "app/pilots/character_page.hpp"
#include "app/pilots/character_tabs.hpp"
#include "app/pilots/clones.hpp"
#include "app/places/places_page.hpp"
#include "app/places/places_routes.hpp"
#include "app/previews/previews.hpp"
#include "app/readmodel/home_system.hpp"
#include "app/report/problem_report.hpp"
#include "app/search/search.hpp"
#include "app/universe/chain_live.hpp"
#include "app/update/update.hpp"
#include "app/update/update_page.hpp"
#include "app/web/dispatch.hpp"
#include "core/log.hpp"

namespace kestrin::app {

namespace {

// Each screen's page builder, with what it takes from the request: the pilot and tab of the
// path, and the query's own arguments (type_id, q, sys, offer, account, char; missions the
// whole query).
constexpr ScreenPage SCREEN_PAGES[] = {
    {"character",
     [](const ScreenRequest& r) { return render_character_screen(r.character_id, r.tab, r.query, render_wallet_tab); }},
    {"access", [](const ScreenRequest& r) { return render_access_page(query_text(r.query, "account")); }},
    {"clones", [](const ScreenRequest&) { return render_clones_page(); }},
    {"alts", [](const ScreenRequest&) { return render_alts_page(); }},
    {"dashboard", [](const ScreenRequest&) { return render_dashboard_screen(); }},
    {"routes", [](const ScreenRequest&) { return render_routes_screen(); }},
    {"missions", [](const ScreenRequest& r) { return render_missions_page(r.query); },
     [](const ScreenRequest& r) { return missions_page_parts(r.query); }},
    {"search", [](const ScreenRequest& r) { return render_search_page(query_text(r.query, "q")); }},
    {"previews", [](const ScreenRequest& r) { return render_previews_page(query_text(r.query, "char")); }},
    {"fittings", [](const ScreenRequest&) { return render_fittings_page(); }},
    {"plex", [](const ScreenRequest&) { return render_plex_page(); }},
    {"mining", [](const ScreenRequest&) { return render_mining_page(); }},
    {"finances", [](const ScreenRequest&) { return render_finances_page(); }},
    {"flips",
     [](const ScreenRequest& r) {
       // A missing tab and an empty one both mean "flips"; another text is passed on as it came.
       // The orders row below uses the same builder with its tab fixed, so a tab in that request
       // has no effect.
       return render_flips_page(r.tab && !r.tab->empty() ? *r.tab : "flips", query_number(r.query, "type_id"));
     }},
    {"orders", [](const ScreenRequest& r) { return render_flips_page("orders", query_number(r.query, "type_id")); }},
    {"market",
     [](const ScreenRequest& r) {
       // The builder takes the number as a flag and a value, so that an id of 0 stays distinct
       // from none: a parsed 0 gives (true, 0), no number gives (false, 0).
       auto type_id = query_number(r.query, "type_id");
       return render_market_type_page(query_text(r.query, "q"), type_id.has_value(), type_id.value_or(0));
     }},
    {"map", [](const ScreenRequest& r) { return render_chain_page(query_number(r.query, "sys")); }},
    {"industry",
     [](const ScreenRequest& r) {
       return render_industry_page(r.tab.value_or(""), query_number(r.query, "type_id"), "");
     },
     [](const ScreenRequest& r) {
       // These arguments have to stay the same as those of the builder above, since both make the
       // same page and differ only in how its big table is delivered.
       return industry_page_parts(r.tab.value_or(""), query_number(r.query, "type_id"), "");
     }},
    {"lp",
     [](const ScreenRequest& r) {
       return render_lp_page(r.tab.value_or(""), lp_offer_param(query_text(r.query, "offer")));
     }},
    {"pi", [](const ScreenRequest&) { return render_pi_page(""); }},
    {"gankers", [](const ScreenRequest& r) { return render_gankers_page(query_number(r.query, "page").value_or(1)); },
     [](const ScreenRequest& r) { return gankers_page_parts(query_number(r.query, "page").value_or(1)); }},
};

// The notes of a sync that only its job runs (or that its job runs unseen) go to the log, the
// one place the user can read why an archive didn't grow.
void log_sync_notes(std::string_view job, const std::vector<std::string>& notes) {
  for (const auto& note : notes) core::log_warn("kestrin::jobs", "{}: {}", job, note);
}

// The lambdas capture nothing, so they convert to the plain function pointers of FeatureJob and
// the table can be constexpr. A row without a third entry leaves drop_problems null, so a caller
// has to test it before calling.
constexpr FeatureJob FEATURE_JOBS[] = {
    // The Ledger's figures are carried on from the sales and jobs each sync stored.
    {"finance-sync",
     [] {
       // The sync finishes before the ledger is prepared, so the figures include the rows it has
       // just stored. Problems in the notes don't skip the second step, because other pilots may
       // have been read.
       log_sync_notes("finance-sync", finance_sync());
       prepare_ledger_tab();
     }},
    {"mining-sync", [] { log_sync_notes("mining-sync", mining_sync()); }},
    {"flip-scan", [] { start_flip_scan(); },
     [](const ProblemEnds& ends) { return drop_scan_problems(FLIP_SCAN, ends); }},
    // the other hubs priced for hauling
    {"haul-scan", [] { start_haul_scan(); },
     [](const ProblemEnds& ends) { return drop_scan_problems(HAUL_SCAN, ends); }},
    {"update-check", [] { check_for_update(); }},
    {"tracker", [] { run_tracker(); }},
    {"notifier", [] { run_notifier(); }},
    {"pi-scan", [] { start_pi_scan(); }, [](const ProblemEnds& ends) { return drop_scan_problems(PI_SCAN, ends); }},
    {"pi-sync", [] { log_sync_notes("pi-sync", sync_pi_daily()); }},
    {"gank-feed", [] { run_gank_feed(); }},
    {"gank-sweep", [] { run_gank_sweep(); }, drop_gank_errors},
    {"lp-scan", [] { start_lp_scan(); }, [](const ProblemEnds& ends) { return drop_scan_problems(LP_SCAN, ends); }},
    // The invention scan runs after each industry scan.
    {"industry-scan", [] { start_industry_scan(); },
     [](const ProblemEnds& ends) {
       // Both scans have to drop their problems, so the first result is kept in a variable and the
       // second call stands on the left of the ||. Written the other way round, a true from the
       // industry scan would skip the invention scan. With true and false the row still reports
       // true.
       const bool industry = drop_scan_problems(INDUSTRY_SCAN, ends);
       return drop_scan_problems(INVENTION_SCAN, ends) || industry;
     }},
    {"industry-sync",
     [] {
       // The same ledger is prepared here as after finance-sync, since either sync can bring in
       // rows that its figures rest on.
       log_sync_notes("industry-sync", sync_industry_jobs());
       prepare_ledger_tab();
     }},
};

}  // namespace

// The span views a table with static storage, so callers may keep it for the life of the process.
std::span<const ScreenPage> screen_pages() { return SCREEN_PAGES; }

void add_feature_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  add_login_routes(routes, env);
  add_access_routes(routes, env);
  add_game_routes(routes);
  add_report_routes(routes, env);
  add_update_routes(routes, env);
  add_preview_routes(routes);
  add_fitting_routes(routes, env);
  add_finance_routes(routes, env);
  add_missions_routes(routes, env);
  add_places_routes(routes, env);
  add_chain_routes(routes, env);
  add_industry_routes(routes, env);
  add_market_routes(routes, env);
  add_gankers_routes(routes, env);
  add_ticket_routes(routes, env);
  add_pi_routes(routes, env);
  add_lp_routes(routes, env);
}

std::span<const FeatureJob> feature_jobs() { return FEATURE_JOBS; }

void start_features() {
  connect_update_settings();
  // Kept problems end with their causes from now on.
  listen_for_problem_ends();
  watch_gank_errors();
  spawn_star_map_check();
  RoutesSources routes;
  // The callback looks the system up when it is called, so the origin follows the main pilot
  // instead of being fixed at the server's start.
  routes.origin = [] { return main_pilot_tracked_system(); };
  routes.heat = [](const std::vector<RouteStop>& route, const std::unordered_map<std::int64_t, std::int64_t>& kills) {
    return route_heat(route, kills);
  };
  set_routes_sources(std::move(routes));
  set_mission_hulls_table(mission_hulls_table);
  set_fitting_to_eft(fitting_to_eft);
  set_ticket_client_focus(focus_client_if_enabled);
  ChainSources chain;
  chain.industry_home = [] { return industry_home_system(); };
  // Turns the fetched site into the plain rows the chain feature takes, with units first and gas
  // type second. A failed fetch gives nothing, while a site without rows gives an empty list, so
  // the two stay distinct.
  chain.wiki_site_tables = [](const std::string& title) -> std::optional<WikiSiteRows> {
    auto site = fetch_wiki_site_tables(title);
    if (!site) return std::nullopt;
    WikiSiteRows rows;
    for (const auto& r : site->second) rows.emplace_back(r.units, r.gas_type);
    return rows;
  };
  set_chain_sources(std::move(chain));
  // Two sources are given, outbid orders first and due staples second. Each call builds a new
  // batch from the current state, and neither keeps anything between calls.
  set_notice_sources({[] {
                        NoticeBatch batch;
                        auto outbid = outbid_notices();
                        // The key is both the place in the batch and a member of the notice, so
                        // the two always agree. It is copied, while title and body are moved out
                        // of the local result.
                        for (auto& [key, n] : outbid.notices)
                          batch.notices[key] = Notice{key, std::move(n.title), std::move(n.body)};
                        // Pilots whose orders weren't checked go along with the notices, so that a
                        // missing notice can be told from a check that didn't happen.
                        batch.failed_pilots = std::move(outbid.unchecked);
                        return batch;
                      },
                      [] {
                        NoticeBatch batch;
                        // In these pairs the first text is the title and the second the body. This
                        // source names no failed pilots, so that part of the batch stays as it was
                        // created.
                        for (auto& [key, n] : staple_due_notices())
                          batch.notices[key] = Notice{key, std::move(n.first), std::move(n.second)};
                        return batch;
                      }});
}

std::string update_note_text() { return update_note(); }

}  // namespace kestrin::app
