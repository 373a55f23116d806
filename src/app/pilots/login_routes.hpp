#pragma once
// The dashboard's POST /login action.
#include <memory>

namespace httplib {
struct Response;
}

namespace kestrin::app {

class RouteTable;
struct ShellEnv;
struct LoginForm;

// Starts a login for the form's account label and answers the login page with the
// "Add a character" panel as its whole content.
void login_action(httplib::Response& res, const ShellEnv& env, const LoginForm& form);
void add_login_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
