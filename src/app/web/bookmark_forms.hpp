#pragma once
// The form records of the bookmark buttons, shared by the autopilot route and the Routes screen.
#include <cstdint>
#include <string>

#include "app/web/forms.hpp"

namespace kestrin::app {

struct BookmarkTargetForm {
  std::int64_t location_id = 0;
  std::string mode;
  KESTRIN_FORM(BookmarkTargetForm) { return {{"location_id", &Self::location_id, true}, {"mode", &Self::mode}}; }
};

struct BookmarkAddForm {
  std::string name;
  std::int64_t location_id = 0;
  std::int64_t system_id = 0;
  KESTRIN_FORM(BookmarkAddForm) {
    return {{"name", &Self::name, true}, {"location_id", &Self::location_id, true}, {"system_id", &Self::system_id}};
  }
};

}  // namespace kestrin::app
