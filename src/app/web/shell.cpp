#include "app/web/shell.hpp"

#include <httplib.h>

#include <algorithm>

#include "app/features.hpp"
#include "app/readmodel/pilot_list.hpp"
#include "app/web/compressed_answers.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "app/web/router.hpp"
#include "app/web/screens.hpp"
#include "core/endpoints.hpp"
#include "core/esi/esi.hpp"
#include "core/esi/esi_deadline.hpp"
#include "core/status.hpp"
#include "kestrin/version.hpp"

namespace kestrin::app {

struct ShellFleetStrip {
  std::shared_ptr<const std::vector<PilotRow>> rows;
  std::optional<std::int64_t> character_id;
  std::string images;
  std::string html;
};

namespace {

// The built-in parts of "shell.html", parsed once.
struct ShellFragments {
  std::optional<Template> rail;
  std::optional<Template> data;
  std::optional<Template> fleet;
  std::string error;  // why one of them is missing
};

const ShellFragments& shell_fragments() {
  static const ShellFragments fragments = [] {
    ShellFragments f;
    const std::pair<const char*, std::optional<Template>*> parts[] = {
        {"shell_rail.html", &f.rail}, {"shell_data.html", &f.data}, {"shell_fleet.html", &f.fleet}};
    for (const auto& [name, slot] : parts) {
      auto source = embedded_asset(name);
      if (!source) {
        f.error = std::string(name) + " is not built into this program";
        continue;
      }
      auto parsed = Template::parse(*source, TemplateOptions{true, name});
      if (!parsed) {
        f.error = parsed.error();
        continue;
      }
      slot->emplace(std::move(*parsed));
    }
    return f;
  }();
  return fragments;
}

std::string render_fragment(const std::optional<Template>& fragment, const nlohmann::json& ctx) {
  if (!fragment) return {};
  auto html = fragment->render(ctx);
  return html ? std::move(*html) : std::string();
}

// Bit i set: SCREENS[i] is the screen of this path and tab.
std::uint32_t rail_on_bits(std::string_view path, const std::optional<std::string>& tab) {
  std::optional<std::string_view> tab_view;
  if (tab) tab_view = *tab;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < SCREENS.size(); ++i) {
    if (screen_matches(SCREENS[i], path, tab_view)) bits |= std::uint32_t{1} << i;
  }
  return bits;
}

ShellScreenParts make_screen_parts(std::uint32_t rail_on) {
  using nlohmann::json;
  json rail = json::array();
  for (std::size_t i = 0; i < SCREENS.size(); ++i) {
    const Screen& row = SCREENS[i];
    rail.push_back({{"id", row.id},
                    {"tip", row.tip},
                    {"href", row.href},
                    {"icon", row.icon},
                    {"group", row.group},
                    {"on", (rail_on >> i & 1u) != 0}});
  }
  json actions = json::array();
  for (const auto& a : ACTIONS) {
    actions.push_back({{"id", a.id}, {"label", a.label}, {"method", a.method}, {"path", a.path}});
  }
  json ctx = json::object();
  ctx["rail"] = std::move(rail);
  ctx["actions"] = std::move(actions);
  const ShellFragments& fragments = shell_fragments();
  return ShellScreenParts{rail_on, render_fragment(fragments.rail, ctx), render_fragment(fragments.data, ctx)};
}

// The pilot strip: groups by account in the order of their first pilot.
std::string render_fleet(const std::vector<PilotRow>& rows, std::optional<std::int64_t> character_id,
                         const std::string& images) {
  using nlohmann::json;
  json fleet = json::array();
  for (const auto& p : rows) {
    const std::string account = p.account.empty() ? "Unassigned" : p.account;
    json* group = nullptr;
    for (auto& g : fleet) {
      if (g["account"] == account) group = &g;
    }
    if (!group) {
      fleet.push_back({{"account", account}, {"pilots", json::array()}});
      group = &fleet.back();
    }
    (*group)["pilots"].push_back(
        {{"id", p.character_id}, {"name", p.name}, {"main", p.main}, {"role", p.role}, {"relogin", p.needs_relogin}});
  }
  json ctx = json::object();
  ctx["fleet"] = std::move(fleet);
  if (character_id) ctx["character_id"] = *character_id;
  ctx["images"] = images;
  return render_fragment(shell_fragments().fleet, ctx);
}

// The strip for this page: the kept one when it was rendered from the same pilots (the same
// list of the store: one look at its address).
std::shared_ptr<const ShellFleetStrip> fleet_strip(const ShellEnv& env, std::optional<std::int64_t> character_id) {
  auto rows = shared_pilot_rows();
  std::string images = core::endpoint("images").base();
  {
    std::lock_guard lock(env.fleet_mutex);
    const auto& kept = env.fleet;
    if (kept && kept->character_id == character_id && kept->images == images &&
        (kept->rows == rows || *kept->rows == *rows)) {
      return kept;
    }
  }
  auto strip = std::make_shared<ShellFleetStrip>();
  strip->rows = std::move(rows);
  strip->character_id = character_id;
  strip->images = std::move(images);
  strip->html = render_fleet(*strip->rows, character_id, strip->images);
  if (!character_id) {
    std::lock_guard lock(env.fleet_mutex);
    env.fleet = strip;
  }
  return strip;
}

// The parts of the screen with these rail bits, made on the first call and kept.
std::shared_ptr<const ShellScreenParts> screen_parts(const ShellEnv& env, std::uint32_t rail_on) {
  auto find = [&]() -> std::shared_ptr<const ShellScreenParts> {
    for (const auto& p : env.screens)
      if (p->rail_on == rail_on) return p;
    return nullptr;
  };
  {
    std::lock_guard lock(env.screens_mutex);
    if (auto kept = find()) return kept;
  }
  auto made = std::make_shared<const ShellScreenParts>(make_screen_parts(rail_on));
  std::lock_guard lock(env.screens_mutex);
  if (auto kept = find()) return kept;
  env.screens.push_back(made);
  return made;
}

}  // namespace

std::expected<std::shared_ptr<ShellEnv>, std::string> make_shell_env() {
  auto source = embedded_asset("shell.html");
  if (!source) return std::unexpected(std::string("shell.html is not built into this program"));
  if (const auto& fragments = shell_fragments(); !fragments.error.empty()) return std::unexpected(fragments.error);
  auto env = std::make_shared<ShellEnv>();
  if (auto r = env->templates.add_template("shell.html", *source); !r) return std::unexpected(r.error());
  return env;
}

std::string page_title(std::string_view page) {
  if (const Screen* row = screen_by_id(page)) return std::string(row->title);
  if (page == "login") return "Add a character";
  if (page == "update") return "Updates";
  if (page == "report") return "Problem report";
  return "Character";
}

// Everything the shell of a page is drawn from but its content, read once for the page.
struct ShellInputs {
  std::string page, path;
  std::optional<std::string> tab;
  std::optional<std::int64_t> character_id;
  std::optional<std::string> character_tab;
  std::shared_ptr<const ShellScreenParts> parts;  // kept objects: the same object, the same text
  std::shared_ptr<const ShellFleetStrip> strip;
  std::string deadline_note, status_note, update_note;

  bool operator==(const ShellInputs&) const = default;
};

// The shell drawn around a mark and split there (`marked` false: the shell holds the mark other
// than once, and is drawn with the content in its values instead).
struct ShellHalves {
  ShellInputs inputs;
  bool marked = false;
  std::string before, after;
};

namespace {

ShellInputs shell_inputs(const ShellEnv& env, std::string_view page, std::string_view path,
                         const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                         const std::optional<std::string>& character_tab) {
  ShellInputs in;
  in.page = page;
  in.path = path;
  in.tab = tab;
  in.character_id = character_id;
  in.character_tab = character_tab;
  in.parts = screen_parts(env, rail_on_bits(path, tab));
  in.strip = fleet_strip(env, character_id);
  // A page whose outside reads gave up at its deadline says so above what it shows.
  in.deadline_note = core::deadline_note(core::current_page_deadline().get());
  in.status_note = core::status_text();
  in.update_note = update_note_text();
  return in;
}

nlohmann::json context_of(const ShellInputs& in, std::string_view content) {
  using nlohmann::json;
  json ctx = json::object();
  ctx["title"] = page_title(in.page);
  ctx["rail_html"] = in.parts->rail_html;
  ctx["shell_data"] = in.parts->shell_data;
  ctx["fleet_html"] = in.strip->html;
  if (in.character_id) {
    ctx["character_id"] = *in.character_id;
    json tabs = json::array();
    for (const auto& t : CHARACTER_TABS) {
      const bool on = in.character_tab ? *in.character_tab == t.id : t.id == "overview";
      tabs.push_back({{"id", t.id}, {"label", t.label}, {"on", on}});
    }
    ctx["tabs"] = std::move(tabs);
  }
  ctx["show_tabs"] = in.character_id.has_value();
  ctx["content"] = in.deadline_note.empty()
                       ? std::string(content)
                       : "<p class=\"warn\">" + html_escape(in.deadline_note) + "</p>" + std::string(content);
  ctx["version"] = KESTRIN_VERSION_TEXT;
  ctx["compat"] = core::ESI_COMPATIBILITY_DATE;
  ctx["status_note"] = in.status_note;
  ctx["update_note"] = in.update_note;
  ctx["images"] = in.strip->images;
  return ctx;
}

}  // namespace

nlohmann::json shell_context(const ShellEnv& env, std::string_view page, std::string_view path,
                             const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                             const std::optional<std::string>& character_tab, std::string_view content) {
  return context_of(shell_inputs(env, page, path, tab, character_id, character_tab), content);
}

namespace {

// How many shells drawn around no content are kept: a page of each screen, tab and character
// the user goes between.
constexpr std::size_t KEPT_SHELLS = 16;

// The shell of a page drawn around a mark where the content goes, split at the mark: the
// content (megabytes for the big tables) is then put between the halves once, rather than
// copied into the values, then into the template's output as it grows. The mark is looked for
// in the shell alone, before the content is in. The halves are kept for the same values: the
// shell is then drawn once for many views. The template's error, when it fails.
std::expected<std::shared_ptr<const ShellHalves>, std::string> shell_halves(ShellInputs in, const ShellEnv& env) {
  {
    std::lock_guard lock(env.halves_mutex);
    auto& kept = env.halves;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if ((*it)->inputs != in) continue;
      auto found = *it;
      if (it != kept.begin()) std::rotate(kept.begin(), it, it + 1);
      return found;
    }
  }
  static constexpr std::string_view MARK = "\x01kestrin-page-content\x02";
  auto html = env.templates.render("shell.html", context_of(in, MARK));
  if (!html) return std::unexpected(html.error());
  auto halves = std::make_shared<ShellHalves>();
  const auto at = html->find(MARK);
  if (at != std::string::npos && html->find(MARK, at + 1) == std::string::npos) {
    halves->marked = true;
    halves->after = html->substr(at + MARK.size());
    html->resize(at);
    halves->before = std::move(*html);
  }
  halves->inputs = std::move(in);
  // A character's page draws its strip anew at every view (it marks that pilot): nothing to key.
  if (halves->inputs.character_id) return halves;
  std::lock_guard lock(env.halves_mutex);
  auto& kept = env.halves;
  std::erase_if(kept, [&](const auto& k) { return k->inputs == halves->inputs; });
  kept.insert(kept.begin(), halves);
  if (kept.size() > KEPT_SHELLS) kept.resize(KEPT_SHELLS);
  return halves;
}

}  // namespace

HtmlAnswer render_shell(const ShellEnv& env, std::string_view page, std::string_view path,
                        const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                        const std::optional<std::string>& character_tab, std::string_view content) {
  auto halves = shell_halves(shell_inputs(env, page, path, tab, character_id, character_tab), env);
  if (!halves) return HtmlAnswer{500, "text/plain; charset=utf-8", "template: " + halves.error()};
  if (!(*halves)->marked) {
    auto html = env.templates.render("shell.html", context_of((*halves)->inputs, content));
    if (!html) return HtmlAnswer{500, "text/plain; charset=utf-8", "template: " + html.error()};
    return HtmlAnswer{200, "text/html; charset=utf-8", std::move(*html)};
  }
  const auto& before = (*halves)->before;
  const auto& after = (*halves)->after;
  std::string out;
  out.reserve(before.size() + content.size() + after.size());
  out += before;
  out += content;
  out += after;
  return HtmlAnswer{200, "text/html; charset=utf-8", std::move(out)};
}

PagePartsAnswer render_shell_parts(const ShellEnv& env, std::string_view page, std::string_view path,
                                   const std::optional<std::string>& tab, std::optional<std::int64_t> character_id,
                                   const std::optional<std::string>& character_tab, PageParts content) {
  auto whole = [&](HtmlAnswer answer) {
    return PagePartsAnswer{answer.status, std::move(answer.content_type), PageParts{std::move(answer.body), {}, {}}};
  };
  if (!content.kept) return whole(render_shell(env, page, path, tab, character_id, character_tab, content.head));
  auto halves = shell_halves(shell_inputs(env, page, path, tab, character_id, character_tab), env);
  if (!halves || !(*halves)->marked)
    return whole(render_shell(env, page, path, tab, character_id, character_tab, content.text()));
  content.head.insert(0, (*halves)->before);
  content.tail += (*halves)->after;
  return PagePartsAnswer{200, "text/html; charset=utf-8", std::move(content)};
}

void send_page(httplib::Response& res, HtmlAnswer answer) {
  res.status = answer.status;
  res.body = std::move(answer.body);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", answer.content_type);
  if (answer.status == 200) res.set_header("Cache-Control", "no-cache");
}

void send_page_parts(const httplib::Request& req, httplib::Response& res, PagePartsAnswer answer) {
  if (!answer.body.kept || answer.status != 200) {
    return send_page(res, HtmlAnswer{answer.status, std::move(answer.content_type), answer.body.text()});
  }
  send_page(res, HtmlAnswer{answer.status, std::move(answer.content_type), {}});
  give_page_parts(req, res, std::move(answer.body));
}

}  // namespace kestrin::app
