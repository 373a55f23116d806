/*
 * Connects the industry page's forms to the functions that save them and to the scan. A save form
 * is answered directly with a freshly rendered page carrying the save's text, while Rescan starts
 * the scan and redirects. Saving, rendering and starting the scan all go through run_blocking,
 * each with a fallback value.
 */
#include "app/industry/industry_routes.hpp"

#include <utility>

#include "app/industry/industry.hpp"
#include "app/industry/industry_forms.hpp"
#include "app/industry/industry_kinds.hpp"
#include "app/industry/industry_page.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"

namespace kestrin::app {

void industry_form_action(httplib::Response& res, const ShellEnv& env, const FormPairs& pairs, std::string_view tab,
                          const IndustrySave& save) {
  const std::string note = run_blocking<std::string>([&] { return save(pairs); }, std::string(INDUSTRY_SAVE_FAILED));
  // Runs after the save has returned, so the page is built from what was just stored. If rendering
  // fails the content is empty, but the shell is still sent.
  const std::string content =
      run_blocking<std::string>([&] { return render_industry_page(tab, std::nullopt, note); }, std::string());
  // The note exists in this response alone, which is why the page is sent here instead of
  // redirecting to it.
  send_page(res, render_shell(env, "industry", "/industry", std::nullopt, std::nullopt, std::nullopt, content));
}

std::string rescan_tab(std::string_view posted) {
  static constexpr std::string_view TABS[] = {"make",   "build",  "slots",    "supply",
                                              "invent", "ledger", "research", "settings"};
  if (posted.empty()) return "build";
  for (auto id : TABS)
    if (posted == id) return std::string(id);
  // An empty id makes the redirect "/industry?tab=", which the page resolves to "make"; an unknown
  // posted value so stays out of the address.
  return {};
}

std::string kinds_tab(const FormPairs& pairs) {
  for (const auto& [name, value] : pairs) {
    if (name != "tab") continue;
    if (value == "build" || value == "slots" || value == "make") return value;
    // Just the first "tab" counts: "ledger" followed by "build" gives "make".
    break;
  }
  return "make";
}

void add_industry_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  const std::pair<const char*, std::pair<const char*, std::string (*)(const FormPairs&)>> FIXED[] = {
      {"/industry/settings", {"settings", save_industry_settings}},
      {"/industry/slots", {"slots", save_slot_plan}},
      {"/industry/make", {"make", save_make_filter}},
      {"/industry/target", {"supply", save_industry_target}},
      {"/industry/plan", {"supply", edit_industry_plan}},
  };
  // The table is gone once this function returns, so each handler captures its own copy of the tab
  // and function pointer, and shares ownership of the shell environment.
  for (const auto& [path, route] : FIXED) {
    const std::string tab = route.first;
    const auto save = route.second;
    post_pairs(routes, path, [env, tab, save](const httplib::Request&, httplib::Response& res, FormPairs pairs) {
      industry_form_action(res, *env, pairs, tab, save);
    });
  }
  // Kept out of the table because its tab depends on the posted form.
  post_pairs(routes, "/industry/kinds", [env](const httplib::Request&, httplib::Response& res, FormPairs pairs) {
    industry_form_action(res, *env, pairs, kinds_tab(pairs), save_hidden_kinds);
  });
  post_form<TabForm>(routes, "/industry/rescan", [](const httplib::Request&, httplib::Response& res, TabForm form) {
    run_blocking<bool>(
        [] {
          start_industry_scan();
          return true;
        },
        false);
    // Sent whether or not the start succeeded; progress and errors show in the page's status text.
    send_redirect(res, "/industry?tab=" + rescan_tab(form.tab));
  });
}

}  // namespace kestrin::app
