#pragma once
// The dashboard's login page and its POST /login action.
#include <memory>

#include "app/web/forms.hpp"

namespace httplib {
struct Response;
}

namespace kestrin::app {

struct LoginForm {
  std::string account;
  KESTRIN_FORM(LoginForm) { return {{"account", &Self::account}}; }
};

class RouteTable;
struct ShellEnv;

// Starts a login for the form's account label and answers the login page with the
// "Add a character" panel as its whole content.
void login_action(httplib::Response& res, const ShellEnv& env, const LoginForm& form);
// GET /login: the page that sends the user to EVE access (a login never starts from a link).
void login_page(httplib::Response& res, const ShellEnv& env);
void add_login_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
