#include "core/scopes.hpp"

namespace kestrin::core {

std::string sso_scopes() {
  std::string out;
  out.reserve(2273);
  for (auto name : SSO_SCOPES) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

}  // namespace kestrin::core
