/*
 * Answers /login in two ways: a GET shows a fixed notice and starts nothing, while a POST runs
 * start_add_character with the form's account label. Both put their panel into the same shell
 * page.
 */
#include "app/access/login_routes.hpp"

#include <httplib.h>

#include "app/access/login.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/shell.hpp"

namespace kestrin::app {

void login_action(httplib::Response& res, const ShellEnv& env, const LoginForm& form) {
  // Errors such as a listener that can't be opened come back as panel HTML, so they need no branch
  // here.
  std::string content =
      run_blocking<std::string>([&] { return start_add_character(form.account); }, "<p>Login failed to start.</p>");
  send_page(res, render_shell(env, "login", "/login", std::nullopt, std::nullopt, std::nullopt, content));
}

void login_page(httplib::Response& res, const ShellEnv& env) {
  // Built on the first call and then shared by later requests, so it must hold nothing specific to
  // one request.
  static const std::string content =
      "<section class=\"panel\"><header><h2>Add a character</h2></header><div class=\"scroll\">"
      "\n        "
      "<p>Logins start from EVE access, so a link or a prefetch can't open the EVE login page on its own.</p>"
      "\n        "
      "<p><a class=\"btn sm\" href=\"/access\">Back to EVE access</a></p>"
      "\n        "
      "</div></section>";
  send_page(res, render_shell(env, "login", "/login", std::nullopt, std::nullopt, std::nullopt, content));
}

void add_login_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  // The handlers run after this function has returned; their copied shared_ptr keeps the ShellEnv
  // alive.
  routes.get("/login", [env](const httplib::Request&, httplib::Response& res) { login_page(res, *env); });
  post_form<LoginForm>(routes, "/login", [env](const httplib::Request&, httplib::Response& res, LoginForm form) {
    login_action(res, *env, form);
  });
}

}  // namespace kestrin::app
