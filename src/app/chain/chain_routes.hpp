#pragma once
// The chain page's actions that paste something: POST /map/import (a chain text) and
// POST /map/dscan (a D-scan), each answering with the chain page and its note.
#include <cstdint>
#include <memory>
#include <string>

#include "app/web/forms.hpp"

namespace kestrin::app {

struct ImportForm {
  std::string text;
  KESTRIN_FORM(ImportForm) { return {{"text", &Self::text}}; }
};

struct DscanForm {
  std::int64_t system = 0;
  std::string text;
  KESTRIN_FORM(DscanForm) { return {{"system", &Self::system, true}, {"text", &Self::text}}; }
};

class RouteTable;
struct ShellEnv;

void add_chain_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
