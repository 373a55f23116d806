#pragma once
// The form record of the Rescan buttons that only say which tab to come back to, shared by the
// flip finder, the Industry page and the LP store.
#include <string>

#include "app/web/forms.hpp"

namespace kestrin::app {

struct TabForm {
  std::string tab;
  KESTRIN_FORM(TabForm) { return {{"tab", &Self::tab}}; }
};

}  // namespace kestrin::app
