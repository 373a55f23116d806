// The PI page's action routes.
#include "app/pi/pi_routes.hpp"

#include <expected>
#include <string>

#include "app/pi/pi_forms.hpp"
#include "app/pi/pi_page.hpp"
#include "app/pi/pi_scan.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {
// Answers the PI page's POST routes, with the blocking work handed to run_blocking. For a form,
// the save runs first and its reply or error becomes the note; the page is rendered only after
// that, so it can show what was just saved. A rescan starts the scan and redirects without waiting
// for its result.
void pi_form_action(httplib::Response& res, const ShellEnv& env, const FormPairs& pairs, const PiSave& save) {
  const std::string note = run_blocking<std::string>(
      [&] {
        auto outcome = save(pairs);
        return outcome ? *outcome : outcome.error();
      },
      std::string(PI_SAVE_FAILED));
  const std::string content = run_blocking<std::string>([&] { return render_pi_page(note); }, std::string());
  send_page(res, render_shell(env, "pi", "/pi", std::nullopt, std::nullopt, std::nullopt, content));
}

void add_pi_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_plain(routes, "/pi/rescan", [](const httplib::Request&, httplib::Response& res) {
    run_blocking<bool>(
        [] {
          start_pi_scan();
          return true;
        },
        false);
    send_redirect(res, "/pi");
  });
  using Save = std::expected<std::string, std::string> (*)(const FormPairs&);
  const std::pair<const char*, Save> FORMS[] = {
      {"/pi/settings", save_pi_settings},
      {"/pi/terms", save_pi_system_terms},
      {"/pi/systems", edit_pi_systems},
      {"/pi/planet-tax", save_pi_planet_taxes},
  };
  // The handlers are called after this function has returned and FORMS is gone, so they hold their
  // own copies of `env` and `save`.
  for (const auto& [path, save] : FORMS)
    post_pairs(routes, path, [env, save](const httplib::Request&, httplib::Response& res, FormPairs pairs) {
      pi_form_action(res, *env, pairs, PiSave(save));
    });
}

}  // namespace kestrin::app
