/*
 * Serves the dashboard's side of the client previews: it loads and saves their settings, renders
 * their page and answers its form posts. A change loads the whole stored settings, edits its part,
 * stores them and then asks the preview thread to reload, in that order, since the thread is only
 * told to reload and is not handed the new values. Commands reach that thread through a locked
 * queue plus an eventfd wake. PREVIEW_THREAD_ID being 0 means no such thread runs; settings are
 * still saved then, but nothing is waited for. The page joins three sources: stored pilots, client
 * windows found now, and the state the preview thread publishes.
 */
#include "app/previews/previews.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "app/desktop/client_windows.hpp"
#include "app/universe/chain_live.hpp"
#include "app/web/drawn_per_thread.hpp"
#include "app/web/embedded.hpp"
#include "app/web/html.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/router.hpp"
#include "core/store.hpp"
#include "core/user_db.hpp"
#include "domain/text.hpp"
#include "platform/x11_screens.hpp"

namespace kestrin::app {

namespace {

// The replaceable source of live label texts with the mutex that guards it. An empty fn means that
// preview_live_label builds the label itself.
struct LabelSourceSlot {
  std::mutex mutex;
  LiveLabelSource fn;
};
// The slot is a function-local static, so it is built on first use and its construction is
// thread-safe, whichever thread asks first.
LabelSourceSlot& LIVE_LABEL_SOURCE() {
  static LabelSourceSlot s;
  return s;
}

// The stored pilots as the store keeps them (not copied: a page reads them at every view); none
// when the file can't be read.
std::shared_ptr<const core::PilotList> stored_characters() {
  // One shared empty list stands in when reading fails, so callers can loop over the result
  // without testing for an error.
  static const auto none = std::make_shared<const core::PilotList>();
  auto pilots = core::stored_pilots();
  return pilots ? *pilots : none;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Asks the preview thread to reload the setting and waits up to 2 s for it to have done so.
void reload_and_wait() {
  // Without a preview thread nobody would raise the generation counter, and every save would sit
  // out the full 2 seconds.
  if (PREVIEW_THREAD_ID.load() == 0) return;
  // The counter is read before the command is sent. Read afterwards, it could already include a
  // quick reload, and the loop below would then wait for a second one until the time is up.
  const auto gen = PREVIEW_SETTINGS_GEN.load();
  send_preview_command(PREVIEW_CMD_RELOAD, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (PREVIEW_SETTINGS_GEN.load() == gen) {
    // Running out of time is not reported: the caller has stored its settings by now, and only the
    // confirmation of the reload is lacking. With 20 ms pauses the loop makes about 100 checks at
    // most.
    if (std::chrono::steady_clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns the first field of that name, or null when the form lacks it, so callers can tell a
// missing field from an empty one. The pointer leads into the form and is good only as long as the
// form is.
const std::string* first_field(const FormPairs& form, std::string_view name) {
  for (const auto& [k, v] : form) {
    if (k == name) return &v;
  }
  return nullptr;
}

// A signed 32-bit decimal: optional sign, digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  // Parsing at 64 bits first lets the range be tested before narrowing: 2147483648 parses but is
  // one above INT32_MAX, so it gives nullopt instead of wrapping to a negative number.
  auto v = parse_form_i64(s);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// Builds the System cell: a muted dash without a system, otherwise the security figure in its
// colour and then the name. When the system is known but its security isn't, the span stays empty
// and only the name shows.
std::string live_system_cell(const LiveLabel& live) {
  if (live.system.empty()) return "<span class=\"muted\">-</span>";
  std::string cls, sec;
  if (live.security) {
    // The colour is chosen from the rounded figure, so it agrees with the number on screen: 0.46
    // becomes 0.5 and is "good", while 0.04 becomes 0.0 and is "bad" although it is above zero.
    double r = std::round(*live.security * 10.0) / 10.0;
    sec = fmt::format("{:.1f}", r);
    cls = r >= 0.5 ? "good" : r > 0.0 ? "warnc" : "bad";
  }
  return fmt::format("<span class=\"{}\">{}</span> {}", cls, sec, html_escape(live.system));
}

// Cuts text at newlines and drops empty lines: "A\r\n\nB" gives A and B. The text after the last
// newline counts as a line too, so a final newline is not required.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    auto cut = text.find('\n', start);
    std::string line = text.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    // A carriage return is removed only as part of a line ending; one at the very end of the text,
    // with no newline after it, stays in the name.
    if (cut != std::string::npos && line.ends_with('\r')) line.pop_back();
    if (!line.empty()) names.push_back(std::move(line));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  return names;
}

}  // namespace

// When nothing comes back from the store, settings_from_json gets nullopt and supplies the
// settings to use, so callers need no case for a first run.
Settings load_preview_settings() {
  auto stored = core::get_setting(core::user_db_path(), "previews");
  if (!stored) return domain::settings_from_json(std::nullopt);
  return domain::settings_from_json(*stored);
}

// All preview settings live as one JSON text under a single key, so storing replaces the lot. A
// caller must start from load_preview_settings and change only its part, or the other parts are
// lost.
std::expected<void, std::string> store_preview_settings(const Settings& s) {
  auto r = core::set_setting(core::user_db_path(), "previews", domain::preview_settings_to_json(s));
  if (!r) return std::unexpected(r.error());
  return {};
}

// Gives the label texts for one pilot, from the installed source if there is one, else from
// pilot_live_label.
LiveLabel preview_live_label(const std::string& name) {
  LiveLabelSource fn;
  {
    auto& slot = LIVE_LABEL_SOURCE();
    std::lock_guard lock(slot.mutex);
    // The function is copied under the lock and called after it is released. A slow source
    // therefore doesn't hold up other threads, and one that itself calls set_live_label_source
    // doesn't deadlock on this non-recursive mutex.
    fn = slot.fn;
  }
  if (fn) return fn(name);
  const PilotLiveLabel live = pilot_live_label(name);
  LiveLabel label;
  // Security is taken over only for a located pilot; otherwise it stays unset, and
  // live_system_cell prints no figure rather than a misleading one.
  if (live.located) label.security = live.security;
  label.system = live.system_name;
  label.ship = live.ship_name;
  label.warning = live.note;
  return label;
}

// Installs a source for all later labels; an empty one brings back the built-in lookup. A call
// already under way finishes with the copy it took.
void set_live_label_source(LiveLabelSource source) {
  auto& slot = LIVE_LABEL_SOURCE();
  std::lock_guard lock(slot.mutex);
  slot.fn = std::move(source);
}

// Queues a command for the preview thread and wakes it. The command goes in before the wake, so
// that the woken thread finds it there; the lock is released before the write.
void send_preview_command(std::uint64_t code, std::uint64_t arg) {
  {
    std::lock_guard lock(PREVIEW_COMMANDS.mutex);
    PREVIEW_COMMANDS.value.push_back({code, arg});
  }
  // The command stays queued even when no thread runs or no wake descriptor exists; just the wake
  // is skipped. Callers that must report success therefore test PREVIEW_THREAD_ID themselves.
  if (PREVIEW_THREAD_ID.load() == 0) return;
  int fd = PREVIEW_WAKE_FD.load();
  if (fd < 0) return;
  // An eventfd takes an 8-byte integer and adds it to its counter, so several wakes before the
  // next read add up and none blocks the others.
  eventfd_t one = 1;
  (void)!::write(fd, &one, sizeof one);  // a failed wake leaves the command for the next one
}

// Merges the saved order with the names of the stored pilots, so that the result also takes
// account of pilots added since the order was saved.
std::vector<std::string> preview_order_names(const std::vector<std::string>& order) {
  std::vector<std::string> stored;
  for (const auto& c : *stored_characters()) stored.push_back(c.name);
  return domain::merge_preview_order(order, stored);
}

// Applies the settings form and returns success with the message to show. All edits are made on a
// local copy, so a refused key combination returns early with nothing stored, not even the valid
// fields.
std::pair<bool, std::string> save_previews_settings(const FormPairs& form) {
  Settings s = load_preview_settings();
  // Gives nullopt for a missing field and an empty string for a blank one; the fields below treat
  // the two differently.
  auto trimmed = [&](std::string_view name) -> std::optional<std::string> {
    auto v = first_field(form, name);
    if (!v) return std::nullopt;
    return std::string(domain::trim(*v));
  };
  // A missing hotkey field counts as blank and clears the key, unlike layout and the other choices
  // below, which keep their stored value when missing.
  s.next_key = trimmed("next_key").value_or("");
  s.prev_key = trimmed("prev_key").value_or("");
  // The form carries the keys of the running clients only: those entries are replaced (a blank
  // field removes its key; a label given twice takes the later field), the others stay.
  std::map<std::string, std::string> carried;
  for (const auto& [k, v] : form) {
    if (k.starts_with("key:")) carried[k.substr(4)] = std::string(domain::trim(v));
  }
  std::vector<std::string> refused;
  // Only the combinations sent with this form are checked. Stored keys of clients that aren't
  // running are left out, so they can't cause this save to be refused.
  std::vector<std::string> texts = {s.next_key, s.prev_key};
  for (const auto& [label, key] : carried) texts.push_back(key);
  for (const auto& [label, key] : carried) {
    if (key.empty()) s.keys.erase(label);
    else s.keys[label] = key;
  }
  for (const auto& t : texts) {
    if (!t.empty() && !domain::parse_key_combo(t)) refused.push_back(t);
  }
  if (!refused.empty()) {
    return {false,
            fmt::format("Not a key combination: {} (try Ctrl+Alt+F5 or Ctrl+Shift+1).", domain::join(refused, ", "))};
  }
  // A width that is missing or isn't a 32-bit number leaves the stored one in place.
  if (auto w = trimmed("width")) {
    if (auto n = parse_i32(*w)) s.width = *n;
  }
  // Browsers leave an unticked checkbox out of the form altogether, so a missing field has to mean
  // off here and can't mean "unchanged".
  s.enabled = trimmed("enabled") == "on";
  s.only_with_eve = trimmed("only_with_eve") == "on";
  s.focus_on_open = trimmed("focus_on_open") == "on";
  if (auto v = trimmed("layout")) s.layout = *v;
  if (auto v = trimmed("strip_dir")) s.strip_dir = *v;
  if (auto v = trimmed("active_client")) s.active_client = *v;
  if (auto v = trimmed("active_colour")) s.active_colour = *v;
  // The choices were copied from the form as plain text, so the settings pass through the
  // normalizer before they are stored.
  s = domain::normalize_preview_settings(std::move(s));
  if (auto r = store_preview_settings(s); !r) return {false, "Couldn't save: " + r.error()};
  if (PREVIEW_THREAD_ID.load() == 0) return {true, "Saved. Previews run in the desktop app."};
  reload_and_wait();
  // From here the settings are stored, so the answer is true either way; a hotkey held by another
  // program only changes the message. The failures are read after the reload, because it is the
  // preview thread that publishes them.
  auto failures = PREVIEW_HOTKEY_FAILURES.copy();
  if (!failures.empty()) {
    return {true, fmt::format("Saved. Another program already uses {}: pick another.", domain::join(failures, ", "))};
  }
  return {true, "Saved."};
}

// Saves a new strip order. The names sent are applied to the full merged order, not stored as they
// are, since the page lists only running clients and the order also covers pilots who aren't
// logged in.
std::expected<void, std::string> save_preview_order(const std::vector<std::string>& names) {
  Settings s = load_preview_settings();
  s.order = domain::reorder_names(preview_order_names(s.order), names);
  if (auto r = store_preview_settings(s); !r) return r;
  reload_and_wait();
  return {};
}

// Shows or hides the thumbnail of one client, known by its label.
std::expected<void, std::string> set_preview_shown(const std::string& label, bool show) {
  Settings s = load_preview_settings();
  // Erasing first, in both cases, keeps a label in the list at most once: hiding A twice still
  // leaves one A, and showing it removes every copy.
  std::erase(s.hidden, label);
  if (!show) s.hidden.push_back(label);
  if (auto r = store_preview_settings(s); !r) return r;
  reload_and_wait();
  return {};
}

// Builds the page's HTML: one row per running client, then the pilots not logged in, a summary
// line and the settings form. Names and other outside texts are escaped where they enter the
// markup; current_name marks the row of the pilot in view and may be empty.
std::string render_previews_page(const std::string& current_name) {
  const Settings s = load_preview_settings();
  // This shared pointer keeps the list alive for the whole function; the references and the ch
  // pointers below lead into it.
  const auto pilot_list = stored_characters();
  const core::PilotList& characters = *pilot_list;
  // Each name's place in the strip, worked out again only when the pilots (the store's kept
  // list) or the saved order changed.
  const auto& order = kept_per_thread(
      [&] {
        std::map<std::string, std::size_t> places;
        std::vector<std::string> stored;
        for (const auto& c : characters) stored.push_back(c.name);
        auto names = domain::merge_preview_order(s.order, stored);
        // Turns the list into name-to-place lookups for sorting: B, A gives B=0 and A=1. With a
        // repeated name emplace keeps the first place.
        for (std::size_t i = 0; i < names.size(); ++i) places.emplace(names[i], i);
        return places;
      },
      pilot_list, s.order);
  // Without a display the clients can't be looked for: none is known to run, or not to.
  auto found = find_client_windows();
  auto clients = found ? std::move(*found) : std::vector<ClientWindow>{};
  // Clients with equal sort keys keep the order in which they were found.
  std::stable_sort(clients.begin(), clients.end(), [&](const ClientWindow& a, const ClientWindow& b) {
    return domain::client_sort_key(a.name, a.pid, order) < domain::client_sort_key(b.name, b.pid, order);
  });
  // The preview thread's latest word on which client is in front, by label. A label it hasn't
  // reported reads as false further down, so that row says minimised or running.
  std::map<std::string, bool> active;
  for (const auto& st : PREVIEW_CLIENT_STATE.copy()) active[st.label] = st.active;

  std::string rows;
  for (const auto& c : clients) {
    const std::string& m = c.name;
    const std::string label = domain::client_label(m, c.pid);
    const core::Character* ch = nullptr;
    for (const auto& x : characters) {
      // A client without a pilot name is never matched, so it can't take on a pilot's link or
      // account.
      if (!m.empty() && x.name == m) {
        ch = &x;
        break;
      }
    }
    LiveLabel live = m.empty() ? LiveLabel{} : preview_live_label(m);
    std::string pilot;
    if (ch) {
      pilot = fmt::format("<a href=\"/character/{}\">{}</a>{}", ch->character_id, html_escape(m),
                          ch->main ? " <span class=\"star\">★</span>" : "");
    } else if (!m.empty()) {
      pilot = fmt::format("{} <span class=\"muted small\">(not in Varnholt)</span>", html_escape(m));
    } else {
      pilot = html_escape(domain::preview_display_name(m));
    }
    std::string account = ch ? html_escape(ch->account.empty() ? "Unassigned" : ch->account) : "";
    // Being in front is tested before minimised, so it wins if the two sources, read at different
    // moments, disagree.
    std::string state = active[label] ? "<span class=\"good\">in front</span>"
                        : c.minimised ? "<span class=\"muted\">minimised</span>"
                                      : "running";
    std::string warning =
        live.warning.empty() ? "" : fmt::format(" · <span class=\"warnc\">{}</span>", html_escape(live.warning));
    const bool hidden = contains(s.hidden, label);
    std::string key_input, focus, moves, name_attr;
    // Moving, hotkey and bringing to front are offered only for a client with a pilot name. The
    // move and focus buttons work by that name, so a nameless row gets just its Preview checkbox.
    if (!m.empty()) {
      name_attr = fmt::format(" data-pv-name=\"{}\"", html_escape(m));
      moves =
          "<button type=\"button\" class=\"btn sm\" data-pv-move=\"-1\" title=\"Earlier in the strip\">▲</button> "
          "<button type=\"button\" class=\"btn sm\" data-pv-move=\"1\" title=\"Later in the strip\">▼</button>";
      auto k = s.keys.find(label);
      // The table lies outside the form element, so the form attribute ties this input to pv-form.
      // The "key:" prefix is what save_previews_settings looks for: "key:A" sets or clears the
      // hotkey of label A.
      key_input = fmt::format(
          "<input form=\"pv-form\" name=\"key:{}\" value=\"{}\" placeholder=\"e.g. Ctrl+Alt+1\" style=\"width: "
          "120px; height: 22px\">",
          html_escape(label), html_escape(k == s.keys.end() ? "" : k->second));
      focus = fmt::format("<button type=\"button\" class=\"btn sm primary\" data-focus=\"{}\">Bring to front</button>",
                          html_escape(m));
    }
    // A row has nine cells, matching the header and the colspan of the placeholder rows below; a
    // new column must be added in all of them. The test for an empty current_name keeps nameless
    // clients from being marked as current when no pilot is.
    rows += fmt::format(
        "<tr data-key=\"{}\"{} class=\"{}\"><td style=\"white-space: nowrap\">{}</td><td>{}</td><td "
        "class=\"muted\">{}</td><td>{}</td><td>{}</td><td>{}{}</td><td><label class=\"check\"><input "
        "type=\"checkbox\" data-pv-show=\"{}\"{}> {}</label></td><td>{}</td><td class=\"acts\"><span "
        "class=\"a\">{}</span></td></tr>",
        html_escape(label), name_attr, !current_name.empty() && current_name == m ? "current" : "", moves, pilot,
        account, live_system_cell(live), html_escape(live.ship.empty() ? "-" : live.ship), state, warning,
        html_escape(label), hidden ? "" : " checked", hidden ? "hidden" : "shown", key_input, focus);
  }
  if (clients.empty() && !found) {
    rows = fmt::format("<tr><td colspan=\"9\" class=\"muted\">Which EVE clients run isn't known: {}.</td></tr>",
                       html_escape(found.error()));
  } else if (clients.empty() && characters.empty()) {
    // No pilot yet: the strip above holds only + Account, and no account's Play.
    rows =
        "<tr><td colspan=\"9\" class=\"muted\">No EVE client is running. Add a character with + Account above, "
        "then press Play beside its account.</td></tr>";
  } else if (clients.empty()) {
    rows =
        "<tr><td colspan=\"9\" class=\"muted\">No EVE client is running. Start one with Play in the pilot strip "
        "above.</td></tr>";
  }

  std::vector<std::string> missing;
  for (const auto& c : characters) {
    // If the windows couldn't be looked up, the client list is empty for that reason alone, and
    // going on would call every pilot "Not logged in".
    if (!found) break;
    bool running = std::any_of(clients.begin(), clients.end(), [&](const ClientWindow& w) { return w.name == c.name; });
    if (!running)
      missing.push_back(fmt::format("<a href=\"/character/{}\">{}</a>", c.character_id, html_escape(c.name)));
  }
  std::string note = missing.empty() ? ""
                                     : fmt::format(
                                           "<p class=\"summary\" style=\"border-top: 1px solid "
                                           "var(--line-soft)\">Not logged in: {}</p>",
                                           domain::join(missing, ", "));

  std::string summary;
  if (PREVIEW_THREAD_ID.load() == 0) {
    summary =
        "<span class=\"warnc\">Thumbnails only run in the desktop app (Varnholt from the applications menu). Settings saved "
        "here apply there.</span>";
  } else if (!s.enabled) {
    summary = "<span class=\"warnc\">Previews are switched off.</span>";
  } else {
    summary = fmt::format("{} client{} running · {}, {}", clients.size(), clients.size() == 1 ? "" : "s",
                          s.layout == "strip" ? "one strip" : "separate thumbnails",
                          s.only_with_eve ? "shown while EVE or Varnholt is in front" : "always on top");
  }
  // Taken hotkeys are added after whichever summary was chosen, one by one.
  for (const auto& f : PREVIEW_HOTKEY_FAILURES.copy()) {
    summary += fmt::format(" · <span class=\"bad\">{} is taken by another program</span>", html_escape(f));
  }

  std::string swatches;
  // The colour's name is both the tooltip and the submitted value, so active_colour holds a name
  // and the hex value serves only for display.
  for (const auto& c : domain::PREVIEW_COLOURS) {
    swatches += fmt::format(
        "<label class=\"swatch\" title=\"{0}\"><input type=\"radio\" name=\"active_colour\" value=\"{0}\"{1}><span "
        "style=\"background: {2}\"></span></label>",
        c.name, c.name == s.active_colour ? " checked" : "", c.hex);
  }
  std::string lineups;
  // Screens are given by their edges, so the size is a difference: left 1920 and right 4480 make a
  // width of 2560.
  for (const auto& m : platform::list_monitors()) {
    lineups += fmt::format(
        "<button type=\"button\" class=\"btn sm\" data-pv-arrange=\"{0}\" style=\"margin: 0 4px 4px 0\">Line up on "
        "screen {0} ({1}×{2}{3})</button>",
        m.number, m.monitor.right - m.monitor.left, m.monitor.bottom - m.monitor.top, m.primary ? ", main" : "");
  }

  // Both helpers return the attribute with a leading space, because the templates put it directly
  // behind a closing quote.
  auto sel = [](bool on) { return on ? " selected" : ""; };
  auto chk = [](bool on) { return on ? " checked" : ""; };
  std::string html;
  html += "<div class=\"pv-split\"><section class=\"market-list panel\"><p class=\"summary\">" + summary + "</p>";
  html +=
      "<div class=\"scroll\"><table><thead><tr><th title=\"Order of the strip and of Next / Previous "
      "client\">Order</th><th>Pilot</th><th>Account</th><th>System</th><th>Ship</th><th>Client</th><th "
      "title=\"Thumbnail on or off\">Preview</th><th title=\"Brings this client to the front from "
      "anywhere\">Hotkey</th><th></th></tr></thead><tbody>";
  html += rows + "</tbody></table></div>" + note + "</section>";
  html += "<aside class=\"inspector\"><form id=\"pv-form\" method=\"post\" action=\"/previews/settings\">";
  html += "<section><h3>Thumbnails</h3>";
  html +=
      fmt::format("<label class=\"check\"><input type=\"checkbox\" name=\"enabled\"{}> Show client previews</label>",
                  chk(s.enabled));
  html += fmt::format(
      "<label>Layout <select name=\"layout\"><option value=\"strip\"{}>One strip, moved as a whole</option><option "
      "value=\"free\"{}>Separate, each one anywhere</option></select></label>",
      sel(s.layout == "strip"), sel(s.layout == "free"));
  html += fmt::format(
      "<label>Strip goes <select name=\"strip_dir\"><option value=\"down\"{}>down (a column)</option><option "
      "value=\"right\"{}>across (a row)</option></select></label>",
      sel(s.strip_dir == "down"), sel(s.strip_dir == "right"));
  html += fmt::format(
      "<label>The client you're in <select name=\"active_client\"><option value=\"stay\"{}>stays in its "
      "place</option><option value=\"last\"{}>moves to the end of the strip</option><option value=\"hide\"{}>is "
      "hidden</option></select></label>",
      sel(s.active_client == "stay"), sel(s.active_client == "last"), sel(s.active_client == "hide"));
  html += "<div class=\"field\">Current client colour " + swatches + "</div>";
  html += fmt::format(
      "<label class=\"check\" title=\"Off: they stay on top of every window, all the time\"><input type=\"checkbox\" "
      "name=\"only_with_eve\"{}> Hide them while another program is in front</label>",
      chk(s.only_with_eve));
  html += fmt::format(
      "<label class=\"check\" title=\"Open in game and Set destination also switch to that pilot's client\"><input "
      "type=\"checkbox\" name=\"focus_on_open\"{}> Open in game switches to that client</label>",
      chk(s.focus_on_open));
  // The limits here are applied by the browser only; a posted width still goes through parse_i32
  // and the normalizer on saving.
  html += fmt::format(
      "<label>Width <input type=\"number\" name=\"width\" min=\"160\" max=\"640\" step=\"10\" value=\"{}\"> px "
      "<span class=\"muted small\">(or scroll on a thumbnail)</span></label></section>",
      s.width);
  html += "<section><h3>Switch hotkeys <span class=\"muted small\">work in game too</span></h3>";
  html += fmt::format(
      "<label>Next client <input name=\"next_key\" value=\"{}\" placeholder=\"none\"></label>"
      "<label>Previous client <input name=\"prev_key\" value=\"{}\" placeholder=\"none\"></label>",
      html_escape(s.next_key), html_escape(s.prev_key));
  html +=
      "<p class=\"muted small\">Ctrl / Alt / Shift with F1–F24, a letter or a digit. Per-pilot keys are in the list. "
      "Leave empty for none.</p><button type=\"submit\" class=\"btn primary\">Save</button></section></form>";
  html += "<section><h3>Screens</h3>" + lineups +
          "<button type=\"button\" class=\"btn sm\" data-pv-reset>Forget positions</button></section>";
  html += embedded_text("previews_help.html");
  html += "</aside></div>";
  html += "<script>\n";
  // An inline script runs as soon as the parser reaches it, so it comes last, when the elements
  // above already exist.
  html += embedded_text("previews.js");
  html += "\n</script>";
  return html;
}

// Registers the page's actions. The posts answer with JSON holding success and a message, while
// /previews/open redirects. Work that touches the store or the windows goes through run_blocking,
// whose second argument is the result to report when the task itself fails.
void add_preview_routes(RouteTable& routes) {
  post_form<FocusForm>(routes, "/previews/focus", [](const httplib::Request&, httplib::Response& res, FocusForm f) {
    bool ok = run_blocking<bool>([&] { return focus_pilot_client(f.name); }, false);
    send_json(res, action_reply(ok, ok ? "Switched to that client." : "That pilot's client is not open.", false));
  });
  post_form<PreviewShowForm>(
      routes, "/previews/show", [](const httplib::Request&, httplib::Response& res, PreviewShowForm f) {
        using R = std::expected<void, std::string>;
        // Only the exact value "0" hides; any other, an empty one included, shows the preview.
        R r = run_blocking<R>([&] { return set_preview_shown(f.key, f.show != "0"); },
                              std::unexpected(std::string("the save task failed")));
        send_json(res, action_reply(r.has_value(), r ? "Saved." : "Couldn't save: " + r.error(), false));
      });
  post_form<PreviewOrderForm>(
      routes, "/previews/order", [](const httplib::Request&, httplib::Response& res, PreviewOrderForm f) {
        // The whole order arrives in one field, one name per line.
        auto names = split_lines(f.names);
        using R = std::expected<void, std::string>;
        R r = run_blocking<R>([&] { return save_preview_order(names); },
                              std::unexpected(std::string("the save task failed")));
        send_json(res, action_reply(r.has_value(), r ? "Order saved." : "Couldn't save: " + r.error(), false));
      });
  post_pairs(routes, "/previews/settings", [](const httplib::Request&, httplib::Response& res, FormPairs pairs) {
    using R = std::pair<bool, std::string>;
    R r = run_blocking<R>([&] { return save_previews_settings(pairs); }, R{false, "Couldn't save that."});
    send_json(res, action_reply(r.first, r.second, false));
  });
  post_form<ArrangeForm>(
      routes, "/previews/arrange", [](const httplib::Request&, httplib::Response& res, ArrangeForm f) {
        // Checked before sending, because a command is queued even with no thread to carry it out
        // and the reply would then claim something that never happens.
        if (PREVIEW_THREAD_ID.load() == 0) {
          return send_json(res, action_reply(false, "Previews only run in the desktop app.", false));
        }
        send_preview_command(PREVIEW_CMD_ARRANGE, f.monitor);
        send_json(res, action_reply(true, fmt::format("Previews lined up on screen {}.", f.monitor), false));
      });
  post_plain(routes, "/previews/reset", [](const httplib::Request&, httplib::Response& res) {
    if (PREVIEW_THREAD_ID.load() == 0) {
      return send_json(res, action_reply(false, "Previews only run in the desktop app.", false));
    }
    send_preview_command(PREVIEW_CMD_RESET, 0);
    send_json(res, action_reply(true, "Positions forgotten: previews placed again.", false));
  });
  // Turns a pilot's name into the address of that pilot's page. A missing or unknown name leads to
  // the previews page instead of an error.
  get_query(routes, "/previews/open", [](const httplib::Request&, httplib::Response& res, QueryMap q) {
    auto it = q.find("name");
    if (it != q.end()) {
      for (const auto& c : *stored_characters()) {
        if (c.name == it->second) return send_redirect(res, fmt::format("/character/{}", c.character_id));
      }
    }
    send_redirect(res, "/previews");
  });
}

// Reads the setting at every call, so a saved change counts from the next one. The result of the
// switch is dropped: when the pilot's client isn't open, the caller simply carries on.
void focus_client_if_enabled(std::string_view pilot_name) {
  if (load_preview_settings().focus_on_open) (void)focus_pilot_client(pilot_name);
}

}  // namespace kestrin::app
