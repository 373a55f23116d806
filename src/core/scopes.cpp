/*
 * Joins the SSO_SCOPES list into one space-separated string, built anew on each call.
 */
#include "core/scopes.hpp"

#include "domain/text.hpp"

namespace kestrin::core {

std::string sso_scopes() { return domain::join(SSO_SCOPES, " "); }

}  // namespace kestrin::core
