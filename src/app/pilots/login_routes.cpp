/*
 * Handles the login form: the login is started through run_blocking, and the HTML it returns
 * becomes the content of the login page.
 */
#include "app/pilots/login_routes.hpp"

#include <httplib.h>

#include "app/web/actions.hpp"
#include "app/web/forms.hpp"
#include "app/pilots/login.hpp"
#include "app/web/shell.hpp"

namespace kestrin::app {

void login_action(httplib::Response& res, const ShellEnv& env, const LoginForm& form) {
  std::string content = run_blocking<std::string>([&] { return start_add_character(form.account); },
                                                  "<p>Login failed to start.</p>");
  send_page(res, render_shell(env, "login", "/login", std::nullopt, std::nullopt, std::nullopt, content));
}

void add_login_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  // The handler holds its own shared_ptr copy, so the environment lives as long as the route does.
  post_form<LoginForm>(routes, "/login", [env](const httplib::Request&, httplib::Response& res, LoginForm form) {
    login_action(res, *env, form);
  });
}

}  // namespace kestrin::app
