/*
 * Registers the two bookmark posts, add and delete. Each handler makes its change through
 * run_blocking, turns the outcome into one line of text and sends the routes screen again with
 * that line as its note, so the list shown follows the change.
 */
#include "app/places/places_routes.hpp"

#include <httplib.h>

#include <expected>
#include <string>

#include "app/readmodel/prefs.hpp"
#include "app/web/bookmark_forms.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"

namespace kestrin::app {

namespace {

using Saved = std::expected<void, std::string>;

// The error text of a failed save reaches the user unchanged, so it has to be written for them.
std::string outcome_note(const Saved& saved, const std::string& done) { return saved ? done : saved.error(); }

}  // namespace

void add_places_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  post_form<BookmarkAddForm>(
      routes, "/bookmarks/add", [env](const httplib::Request&, httplib::Response& res, BookmarkAddForm form) {
        // The lambda borrows `form`, which lives until the handler returns; the note is complete
        // before the page is sent.
        const std::string note = run_blocking<std::string>(
            [&] { return outcome_note(add_bookmark(form.name, form.location_id, form.system_id), "Bookmark saved."); },
            "Couldn't save the bookmark.");
        screen_page_with_note(res, *env, "routes", "/routes", note);
      });
  post_form<BookmarkTargetForm>(
      routes, "/bookmarks/delete", [env](const httplib::Request&, httplib::Response& res, BookmarkTargetForm form) {
        const std::string note = run_blocking<std::string>(
            [&] { return outcome_note(remove_bookmark(form.location_id), "Bookmark removed."); },
            "Couldn't remove the bookmark.");
        screen_page_with_note(res, *env, "routes", "/routes", note);
      });
}

}  // namespace kestrin::app
