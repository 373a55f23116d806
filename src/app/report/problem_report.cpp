/*
 * Puts together a plain-text report of the program's version, setup, status and last log lines,
 * and serves it at /report for the user to copy. A request runs build_problem_report, which
 * collects the fields, adds the end of the log from read_log_tail and passes the finished text
 * through domain::redact_report as its last step. The result is then escaped into the page. Parts
 * that can't be read are replaced by a wording such as "unknown" or "(no log yet)" instead of
 * failing the report.
 */
#include "app/report/problem_report.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/web/html.hpp"
#include "app/web/reply.hpp"
#include "app/web/request.hpp"
#include "app/web/router.hpp"
#include "app/web/session.hpp"
#include "app/web/shell.hpp"
#include "core/config.hpp"
#include "core/esi/esi.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_sync.hpp"
#include "core/status.hpp"
#include "core/store.hpp"
#include "domain/report.hpp"
#include "domain/text.hpp"
#include "domain/wording.hpp"
#include "kestrin/version.hpp"
#include "platform/env.hpp"
#include "platform/os_release.hpp"

namespace kestrin::app {
namespace {

// 1,048,576 bytes, the size of the first piece read from the end of the log.
constexpr std::uint64_t FIRST_TAIL_BYTES = 1u << 20;

// Reads bytes [offset, offset + size) of an open file (fewer when it is shorter now).
bool read_range(int fd, std::uint64_t offset, std::uint64_t size, std::string& out) {
  // Sized for the full range first because pread writes straight into the buffer; the last resize
  // cuts it to what really arrived.
  out.resize(size);
  std::uint64_t got = 0;
  while (got < size) {
    // One call may deliver less than was asked for, hence the loop. pread takes its offset as an
    // argument and leaves the file position alone.
    const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      // A signal interrupted the call before any data came; that is no error of the file.
      if (errno == EINTR) continue;
      return false;
    }
    // End of file: it was shortened after its size was taken.
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  out.resize(got);
  return true;
}

// The lines of a text: split at line feeds, no empty line after a final line feed, a carriage
// return before a line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text` and are valid only as long as its buffer. "a\r\nb\n" gives "a"
  // and "b", while "a\n\nb" keeps the empty line in the middle.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A configured id equal to the built-in one counts as "built in", not as "own". Only the kind is
// returned, so the id itself stays out of the report.
std::string eve_application_text(const core::Config& cfg) {
  const auto id = domain::trim(cfg.client_id);
  const auto builtin = domain::trim(core::BUILTIN_CLIENT_ID);
  if (!id.empty() && id != builtin) return "own";
  if (!builtin.empty()) return "built in";
  return "not set";
}

}  // namespace

// Gives nothing when the file can't be opened or read, isn't a regular file, holds no lines, or
// when the wanted lines aren't valid UTF-8.
std::optional<std::string> read_log_tail(const std::filesystem::path& file, std::size_t wanted) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the file on each of the returns below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The size at the start: lines the logger appends meanwhile are not waited for.
  const auto size = static_cast<std::uint64_t>(st.st_size);

  std::string data;
  std::vector<std::string_view> lines;
  // Reads from the end in growing pieces, so a long log isn't loaded for a few lines. For a file
  // of 10 MiB the pieces start at 9 MiB, then 6 MiB, then 0, where the loop surely ends. Each
  // round reads its piece anew and replaces the views into the old one.
  for (std::uint64_t chunk = FIRST_TAIL_BYTES;; chunk *= 4) {
    const std::uint64_t start = size > chunk ? size - chunk : 0;
    if (!read_range(fd, start, size - start, data)) return std::nullopt;
    std::string_view text = data;
    if (start > 0) {
      // The first line may have begun before the chunk: it isn't whole, so it isn't used.
      const auto first_end = text.find('\n');
      // A single line fills the whole piece; only a larger one can hold its beginning.
      if (first_end == std::string_view::npos) continue;
      // This also drops a UTF-8 character cut in two at the start of the piece, which would fail
      // the check below.
      text.remove_prefix(first_end + 1);
    }
    lines = split_lines(text);
    if (start == 0 || lines.size() >= wanted) {
      // Only the part that is shown has to be text.
      if (lines.size() > wanted) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(wanted));
      break;
    }
  }
  if (lines.empty()) return std::nullopt;
  // Copies the lines out of `data` before it is destroyed.
  std::string out = domain::join(lines, "\n");
  if (!domain::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::filesystem::path app_log_path() { return core::config().home_dir / "logs" / "app.log"; }

std::string build_problem_report() {
  const core::Config cfg = core::config();
  std::vector<core::Character> pilots;
  if (auto stored = core::stored_pilots()) pilots = **stored;

  // A set, so pilots sharing an account count it once: three pilots on accounts a, a and b make
  // two accounts.
  std::set<std::string> accounts;
  std::size_t relogin = 0;
  for (const auto& p : pilots) {
    accounts.insert(p.account);
    if (p.needs_relogin) ++relogin;
  }
  const auto build = core::installed_sde_build(core::universe_db_path());

  std::string text = "Varnholt problem report\n";
  text += fmt::format("Version: {}\n", KESTRIN_VERSION_TEXT);
  text += fmt::format("ESI compatibility date: {}\n", core::ESI_COMPATIBILITY_DATE);
  text += fmt::format("System: {}\n", platform::system_description().value_or("unknown"));
  text += fmt::format("EVE application: {}\n", eve_application_text(cfg));
  // contact_problem answers with what is wrong, so a result there means "no".
  text += fmt::format("Contact saved: {}\n", core::contact_problem(cfg.contact) ? "no" : "yes");
  text += fmt::format("Star map build: {}\n", build ? std::to_string(*build) : std::string("not loaded"));
  text += fmt::format("Characters: {} on {}, {} {} a new login\n", pilots.size(),
                      domain::count_of(static_cast<std::int64_t>(accounts.size()), "account", "accounts"), relogin,
                      relogin == 1 ? "needs" : "need");
  text += fmt::format("Status: {}\n", core::status_text());
  text += "\n";
  text += fmt::format("--- last {} log lines (names, ids, emails, and tokens removed) ---\n", REPORT_LOG_LINES);
  // The fallback stands for every case in which read_log_tail gives nothing, not just a missing
  // file.
  text += read_log_tail(app_log_path()).value_or("(no log yet)");
  text += "\n";

  // What redact_report is to look for: names paired with their ids here, and loose words such as
  // account names, the contact and the login name below.
  std::vector<std::pair<std::string, std::int64_t>> named;
  std::set<std::string> words;
  for (const auto& p : pilots) {
    named.emplace_back(p.name, p.character_id);
    words.insert(p.account);
  }
  words.insert(cfg.contact);
  // The login name of the user, under each name the system may give it.
  for (const char* var : {"USERNAME", "USER", "LOGNAME"}) {
    if (auto v = platform::env_get(var)) words.insert(*v);
  }
  // The tokens by their own values too: a short or oddly shaped token has no look to be caught by.
  std::vector<std::string> secrets{SESSION_TOKEN()};
  // Both tokens of each stored character join the session token that starts the list.
  if (auto store = core::open_characters()) {
    for (const auto& p : core::list_characters(*store)) {
      secrets.push_back(p.access_token);
      secrets.push_back(p.refresh_token);
    }
  }
  // Has to stay the last step: text added after it would not go through the replacement.
  return domain::redact_report(text, named, std::vector<std::string>(words.begin(), words.end()), secrets);
}

std::string render_report_panel(const std::string& report) {
  // Escaped once and used twice, so the button's copy text and the text shown are the same.
  const std::string escaped = html_escape(report);
  return "<section class=\"panel\"><header><h2>Problem report</h2><span class=\"sub\">nothing is sent: copy it and "
         "paste it where you ask for help</span></header><div class=\"scroll body\">\n        <p>Pilot names and "
         "ids, emails, and anything that looks like a login token are replaced before this page shows it. Read it "
         "before you share it.</p>\n        <p><button class=\"btn sm primary\" type=\"button\" data-copy=\"" +
         escaped +
         "\">Copy report</button>  <a class=\"btn sm\" href=\"/access\">Back</a></p>\n        <pre "
         "class=\"report\">" +
         escaped + "</pre></div></section>";
}

void add_report_routes(RouteTable& routes, const std::shared_ptr<const ShellEnv>& env) {
  // The handler holds its own share of `env`, which therefore lives as long as the route.
  routes.get("/report", [env](const httplib::Request&, httplib::Response& res) {
    // Built anew for each request, through run_blocking because it reads files and databases.
    std::string report = run_blocking<std::string>(build_problem_report, std::string());
    send_page(res, render_shell(*env, "report", "/report", std::nullopt, std::nullopt, std::nullopt,
                                render_report_panel(report)));
  });
}

}  // namespace kestrin::app
