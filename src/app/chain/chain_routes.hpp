#pragma once
// The chain page's actions: POST /map/import (a chain text), /map/dscan (a D-scan), /map/sigs
// (a scanner paste or one signature's action), /map/link (one link's marks) and /map/chain (a
// whole chain), each answering with the chain page and its note.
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

struct SigsForm {
  std::int64_t system = 0;
  std::string text, action, sig_id, code;
  KESTRIN_FORM(SigsForm) {
    return {{"system", &Self::system, true},
            {"text", &Self::text},
            {"action", &Self::action},
            {"sig_id", &Self::sig_id},
            {"code", &Self::code}};
  }
};

struct LinkForm {
  std::int64_t a = 0, b = 0;
  std::string action;
  std::int64_t system = 0;
  std::string sig_id;
  KESTRIN_FORM(LinkForm) {
    return {{"a", &Self::a, true},
            {"b", &Self::b, true},
            {"action", &Self::action},
            {"system", &Self::system},
            {"sig_id", &Self::sig_id}};
  }
};

struct ChainForm {
  std::int64_t root = 0, system = 0;
  std::string action;
  KESTRIN_FORM(ChainForm) {
    return {{"root", &Self::root, true}, {"system", &Self::system}, {"action", &Self::action}};
  }
};

class RouteTable;
struct ShellEnv;

void add_chain_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

}  // namespace kestrin::app
