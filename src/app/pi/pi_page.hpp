#pragma once
// The PI screen: the scan's status with its Rescan bar, the last plan, the Settings panel.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/pi/pi_settings.hpp"

namespace kestrin::app {

// The whole page fragment; the note (a form's reply or error) is shown as an alert. Holds the
// PI scan slot's lock for the whole build.
std::string render_pi_page(std::string_view note);

// The Settings panel with its two forms, for these settings and the stored "pi" value.
std::string pi_settings_panel(const PiSettings& settings, const nlohmann::json& stored);

}  // namespace kestrin::app
