// Every place that can't make an ESI client says why after its own words: the contact that
// isn't saved, EVE SSO's failure in the shared words, or a lapsed login with the way to EVE
// access. Each place is run with each cause it can meet.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/game/autopilot.hpp"
#include "app/game/fleet.hpp"
#include "app/industry/industry_inputs.hpp"
#include "app/industry/industry_sync.hpp"
#include "app/lp/lp_scan.hpp"
#include "app/market/market_hubs_page.hpp"
#include "app/market/market_page.hpp"
#include "app/market/market_staples.hpp"
#include "app/market/ticket.hpp"
#include "app/pi/pi_pilots.hpp"
#include "app/pilots/alts.hpp"
#include "app/readmodel/prefs.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/sso_jwt.hpp"
#include "core/token.hpp"
#include "fakes/fake_server.hpp"
#include "support/dashboard.hpp"
#include "support/pilots.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

enum class Cause { NoContact, SsoRefused, LoginLapsed };

const char* cause_name(Cause c) {
  switch (c) {
    case Cause::NoContact: return "no contact";
    case Cause::SsoRefused: return "EVE SSO refuses the connection";
    case Cause::LoginLapsed: return "the login lapsed";
  }
  return "?";
}

// What one place showed: its text, and whether it offers the way to EVE access.
struct Shown {
  std::string text;
  bool access_link = false;
};

// A place and what it says before the cause.
struct Place {
  const char* name;
  std::string lead;
  // The place needs a pilot's login (else only the public client, which the contact alone stops).
  bool pilot;
  std::vector<std::string> scopes;
  std::function<Shown(TestDashboard&)> run;
  // What it shows can link to EVE access (else it is a note or an error of a scan).
  bool links = true;
};

// The first of the texts that begins with `lead`, else all of them.
Shown starting_with(const std::vector<std::string>& texts, const std::string& lead) {
  std::string all;
  for (const auto& t : texts) {
    if (t.starts_with(lead)) return {t, false};
    all += t + "\n";
  }
  return {all, false};
}

// The text and whether it links to EVE access, of a page's paragraph that begins with `lead`.
Shown paragraph(const std::string& page, const std::string& lead) {
  const auto at = page.find(lead);
  if (at == std::string::npos) return {page, false};
  const auto end = page.find("</p>", at);
  const std::string text = page.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return {text, text.find("<a href=\"/access\">") != std::string::npos};
}

class ClientCauses : public ::testing::Test {
 protected:
  void SetUp() override {
    core::clear_esi_response_cache();
    core::clear_refresh_failures();
    core::forget_sso_keys();
  }
  void TearDown() override {
    core::clear_refresh_failures();
    core::forget_sso_keys();
  }

  // The home for the cause: one main pilot, Ann, with the scopes the place needs.
  void make(Cause cause, const std::vector<std::string>& scopes) {
    core::clear_refresh_failures();
    core::forget_sso_keys();
    auto ann = pilot(7, "Ann", scopes, "", true);
    ann.role = "trader";
    if (cause != Cause::NoContact) {
      ann.access_token.clear();
      ann.expires_at = 0;  // a refresh is due
    }
    store_pilots({ann});
    if (cause == Cause::NoContact) {
      const auto c = core::config();
      core::apply_access_settings(c.client_id, "", c.callback_url);
    }
    sso_endpoint.reset();
    if (cause == Cause::LoginLapsed) {
      // EVE SSO refuses the stored refresh token, as it does one that was revoked.
      sso.on("POST", "/v2/oauth/token", FakeReply::json(R"({"error":"invalid_grant"})", 400));
      sso_endpoint.emplace(std::map<std::string, std::string>{{"esi", esi.url()}, {"sso", sso.url()}});
    }
  }

  FakeServer esi;
  FakeServer sso;
  SsoSigner signer;
  ScopedEndpoints endpoints{{{"esi", esi.url()}}};
  std::optional<ScopedEndpoints> sso_endpoint;
};

TEST_F(ClientCauses, EveryPlaceSaysWhyItCouldntMakeItsClient) {
  signer.publish(sso);
  const std::vector<Place> places = {
      {"the route button",
       "Couldn't use Ann's login.",
       true,
       {app::WAYPOINT_SCOPE},
       [](TestDashboard& dash) {
         auto r = post_action(dash, "/bookmarks/go", "location_id=60003760");
         return Shown{r.reply.value("message", r.body), r.reply.contains("href")};
       }},
      {"the market window",
       "Couldn't use Ann's login.",
       true,
       {app::OPEN_WINDOW_SCOPE},
       [](TestDashboard&) {
         const auto r = app::open_market_details("Ann", 34);
         return Shown{r.message, r.needs_access};
       }},
      {"fleet invites",
       "Couldn't send invites as Ann.",
       true,
       {app::FLEET_WRITE_SCOPE},
       [](TestDashboard&) {
         const auto r = app::invite_all_to_fleet();
         return Shown{r.message, r.needs_access};
       }},
      {"the LP scan",
       "Couldn't use Ann's login.",
       true,
       {std::string(app::LP_LOYALTY_SCOPE)},
       [](TestDashboard&) {
         auto scan = app::run_lp_scan();
         return Shown{scan ? std::string("a scan") : scan.error(), false};
       },
       false},
      {"the industry pilots",
       "Couldn't use Ann's login.",
       true,
       {},
       [](TestDashboard&) {
         const auto reads = app::read_industry_pilots();
         std::string text;
         for (const auto& p : reads.pilots) {
           for (const auto& problem : p.problems) text += problem;
         }
         return Shown{text, false};
       },
       false},
      {"the industry job sync",
       "Ann jobs:",
       true,
       {"esi-industry.read_character_jobs.v1"},
       [](TestDashboard&) { return starting_with(app::sync_industry_jobs(), "Ann jobs:"); },
       false},
      {"the PI pilots",
       "Ann skills and colonies:",
       true,
       {},
       [](TestDashboard&) {
         std::vector<std::string> notes;
         const auto pilots = app::read_pi_pilots({}, notes);
         EXPECT_TRUE(pilots.empty()) << "a pilot without a client is not planned";
         return starting_with(notes, "Ann skills and colonies:");
       },
       false},
      {"the PI extractors",
       "Ann extractors:",
       true,
       {"esi-planets.manage_planets.v1"},
       [](TestDashboard&) {
         std::vector<std::string> notes;
         (void)app::survey_extractors(notes);
         return starting_with(notes, "Ann extractors:");
       },
       false},
      {"the price history chart",
       "30 days in The Forge · 34: Couldn't reach ESI.",
       false,
       {},
       [](TestDashboard&) {
         return paragraph(app::render_flips_page("flips", 34), "30 days in The Forge · 34: Couldn't reach ESI.");
       }},
      {"Alts",
       "Couldn't reach ESI.",
       false,
       {},
       [](TestDashboard&) { return paragraph(app::render_alts_page(), "Couldn't reach ESI."); }},
      {"Market hubs",
       "Couldn't reach ESI.",
       false,
       {},
       [](TestDashboard&) { return paragraph(app::render_market_type_page("", true, 34), "Couldn't reach ESI."); }},
      {"staple prices",
       std::string(app::STAPLES_NO_ESI),
       false,
       {},
       [](TestDashboard&) {
         EXPECT_TRUE(app::save_pref(app::STAPLES_PREF,
                                    app::edit_staples(nlohmann::json::object(), 34, std::string("Tritanium"), 1.0)));
         auto status = app::staples_status();
         return Shown{status ? std::string("prices") : status.error(), false};
       }},
  };
  struct Said {
    Cause cause;
    std::string pilot_words;   // after a pilot place's words
    std::string public_words;  // after a public place's words
    bool access_link;
  };
  const Said causes[] = {
      {Cause::NoContact, "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.",
       "EVE_CONTACT is unset. Open /access and save a contact email or URL.", false},
      {Cause::SsoRefused, "EVE SSO refused the connection, so its signing keys couldn't be read.", "", false},
      {Cause::LoginLapsed, "Login expired. Add the character again.", "", true},
  };
  TestDashboard dash;
  for (const auto& place : places) {
    for (const auto& said : causes) {
      if (!place.pilot && said.cause != Cause::NoContact) continue;  // the public client needs no login
      SCOPED_TRACE(std::string(place.name) + ", " + cause_name(said.cause));
      make(said.cause, place.scopes);
      const Shown shown = place.run(dash);
      EXPECT_EQ(shown.text, place.lead + " " + (place.pilot ? said.pilot_words : said.public_words));
      // The replies and pages that can link to EVE access do so for a lapsed login.
      if (place.pilot && place.links) {
        EXPECT_EQ(shown.access_link, said.access_link);
      }
      sso_endpoint.reset();
    }
  }
  EXPECT_EQ(esi.total(), 0) << "no place sent anything without its client";
}

}  // namespace
}  // namespace kestrin::test
