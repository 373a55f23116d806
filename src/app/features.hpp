#pragma once
// The one list of what the dashboard is made of: every screen id with its page builder, every
// feature's action routes, every background job's run function, and the work each feature
// starts with the server. Adding a feature adds its lines here and nowhere else in web/.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/jobs/kept_problems.hpp"
#include "app/web/forms.hpp"
#include "app/web/page_parts.hpp"

namespace kestrin::app {

class RouteTable;
struct ShellEnv;

// What a page builder is given: the pilot of a character page, the screen's tab, the query.
struct ScreenRequest {
  std::optional<std::int64_t> character_id;
  std::optional<std::string> tab;
  const QueryMap& query;
};
using PageBuilder = std::string (*)(const ScreenRequest& request);
// The same page with its big table as a piece its feature keeps (see page_parts.hpp).
using PagePartsBuilder = PageParts (*)(const ScreenRequest& request);

struct ScreenPage {
  std::string_view id;
  PageBuilder build;
  PagePartsBuilder parts = nullptr;  // set for a page that is mostly one kept piece: the router uses it
};
// The screens whose feature is built; a screen of the table without a row here shows that it
// is not available in this build.
std::span<const ScreenPage> screen_pages();

// Every feature's action routes, in the order the router adds them.
void add_feature_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env);

struct FeatureJob {
  std::string_view id;
  void (*run)();
  // Drops the problems the job's last runs left kept for the screens (a scan's last error and
  // its result's notes, the gank watch's errors) that `ends` holds for; whether any were. None
  // for a job that keeps no problem of its own (a sync's notes are kept for all of them alike).
  bool (*drop_problems)(const ProblemEnds& ends) = nullptr;
};
// The run function of each job id whose feature is built.
std::span<const FeatureJob> feature_jobs();

// The work features start with a running server: after the bind, before the job loops.
void start_features();

// The update note the page shell and /ui/status show beside the status line.
std::string update_note_text();

}  // namespace kestrin::app
