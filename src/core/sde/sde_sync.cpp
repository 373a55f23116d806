#include "core/sde/sde_sync.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <functional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_industry.hpp"
#include "core/sde/sde_map.hpp"
#include "core/sde/sde_planets.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_types.hpp"
#include "core/status.hpp"

namespace kestrin::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_BUILD_NUMBER = "SDE pointer file has no build number";

// A signed 64-bit decimal integer with an optional leading sign, the whole text.
std::optional<std::int64_t> parse_decimal_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string errno_text(int err) { return std::strerror(err); }

// The downloaded archive: a file created exclusively (mode 0600, unique name) in the temporary
// folder, removed when this goes away.
class TempArchive {
 public:
  static std::expected<TempArchive, std::string> create(std::int64_t build) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    std::string name = (dir / fmt::format("kestrin-sde-{}-XXXXXX.zip", build)).string();
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) return std::unexpected(fmt::format("couldn't create {}: {}", name, errno_text(errno)));
    return TempArchive(fs::path(buf.data()), fd);
  }

  TempArchive(TempArchive&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
    o.fd_ = -1;
    o.path_.clear();
  }
  TempArchive& operator=(TempArchive&&) = delete;
  ~TempArchive() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove(path_, ec);  // a failure to delete is ignored
    }
  }

  const fs::path& path() const { return path_; }

  // Appends a chunk; false with the system's text on failure.
  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = fmt::format("couldn't write {}: {}", path_.string(), errno_text(errno));
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::expected<void, std::string> close() {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
      return std::unexpected(fmt::format("couldn't write {}: {}", path_.string(), errno_text(errno)));
    }
    return {};
  }

  const std::optional<std::string>& write_error() const { return error_; }

 private:
  TempArchive(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
  std::optional<std::string> error_;
};

HttpRequest sde_request(const std::string& url, const std::string& contact) {
  HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(120);
  req.follow_redirects = true;
  req.max_redirects = 10;
  req.headers.emplace_back("User-Agent", fmt::format("kestrin/{} ({})", KESTRIN_VERSION, contact));
  return req;
}

std::expected<void, std::string> check_status(const HttpResponse& res, const std::string& url) {
  if (res.status >= 400 && res.status <= 599) return std::unexpected(fmt::format("HTTP {} for {}", res.status, url));
  return {};
}

// The network part of a sync: the pointer, the download and the import. The build on success.
std::expected<std::int64_t, std::string> check_and_import(bool force, std::optional<std::int64_t> installed,
                                                          const fs::path& path, const std::string& contact,
                                                          const SdeProgress& give) {
  const std::string pointer_url = sde_pointer_url();
  auto pointer = http_send(sde_request(pointer_url, contact));
  if (!pointer) return std::unexpected(pointer.error().text());
  if (auto s = check_status(*pointer, pointer_url); !s) return std::unexpected(s.error());
  auto build = parse_sde_pointer(pointer->body);
  if (!build) return std::unexpected(build.error());
  const std::int64_t b = *build;
  if (!force && installed == b) return b;

  give(fmt::format("Downloading SDE build {}…", b));
  auto temp = TempArchive::create(b);
  if (!temp) return std::unexpected(temp.error());
  const std::string archive_url = sde_archive_url(b);
  HttpRequest req = sde_request(archive_url, contact);
  req.on_body = [&temp](std::string_view chunk) { return temp->write(chunk); };
  auto archive = http_send(req);
  if (temp->write_error()) return std::unexpected(*temp->write_error());
  if (!archive) return std::unexpected(archive.error().text());
  if (auto s = check_status(*archive, archive_url); !s) return std::unexpected(s.error());
  if (auto c = temp->close(); !c) return std::unexpected(c.error());

  give(fmt::format("Reading SDE build {}…", b));
  auto counts = import_sde_archive(temp->path(), path, b);
  if (!counts) return std::unexpected(counts.error());
  log_info(SDE_LOG_TARGET, "SDE map {} loaded: {} systems, {} gate links", b, counts->systems, counts->gate_links);
  return b;
}

}  // namespace

std::string sde_pointer_url() { return endpoint_url("sde", "/tranquility/latest.jsonl"); }

std::string sde_archive_url(std::int64_t build) {
  return endpoint_url("sde", fmt::format("/tranquility/eve-online-static-data-{}-jsonl.zip", build));
}

std::string format_unix_secs(double secs) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, secs, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

double parse_unix_secs(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return 0.0;
  }
  double v = 0.0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0.0;
  return v;
}

std::optional<std::string> get_universe_meta(const fs::path& path, std::string_view key) {
  auto db = open_universe_db(path);
  if (!db) return std::nullopt;
  std::optional<std::string> out;
  auto r = db->each(
      "SELECT value FROM meta WHERE key = ?1",
      [&](const Row& row) -> DbResult<void> {
        if (out) return {};
        auto v = row.text(0);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
      },
      key);
  if (!r) return std::nullopt;
  return out;
}

std::expected<void, std::string> set_universe_meta(const fs::path& path, std::string_view key, std::string_view value) {
  auto db = open_universe_db(path);
  if (!db) return std::unexpected(db.error());
  return db->run("INSERT OR REPLACE INTO meta VALUES (?1, ?2)", key, value);
}

std::optional<std::int64_t> installed_sde_build(const fs::path& path) {
  // The existence test comes first: an open would create the file.
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  auto schema = get_universe_meta(path, "schema");
  if (!schema) return std::nullopt;
  auto s = parse_decimal_i64(*schema);
  if (!s || *s < UNIVERSE_SCHEMA_VERSION) return std::nullopt;
  auto build = get_universe_meta(path, "build");
  if (!build) return std::nullopt;
  return parse_decimal_i64(*build);
}

std::expected<std::int64_t, std::string> parse_sde_pointer(std::string_view text) {
  std::size_t start = 0;
  std::size_t line_no = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sde_blank_line(line)) continue;
    nlohmann::json value;
    try {
      value = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(sde_json_error_text(e, line_no));
    }
    const auto* key = sde_field(value, "_key");
    if (key == nullptr || !key->is_string() || key->get_ref<const std::string&>() != "sde") continue;
    if (auto b = sde_integer(value, "buildNumber")) return *b;
    return std::unexpected(std::string(NO_BUILD_NUMBER));
  }
  return std::unexpected(std::string(NO_BUILD_NUMBER));
}

namespace {

// Runs `read` over its own handle of the archive (a handle is not shared between threads) and
// turns an exception into an error, so nothing leaves the worker thread.
template <class T, class Read>
void read_into(const fs::path& archive_path, std::expected<T, std::string>& out, Read read) noexcept {
  try {
    auto archive = SdeArchive::open(archive_path);
    if (!archive) {
      out = std::unexpected(archive.error());
      return;
    }
    out = read(*archive);
  } catch (const std::exception& e) {
    out = std::unexpected(fmt::format("the import stopped unexpectedly: {}", e.what()));
  } catch (...) {
    out = std::unexpected(std::string("the import stopped unexpectedly"));
  }
}

}  // namespace

std::expected<SdeImportCounts, std::string> import_sde_archive(const fs::path& archive_path, const fs::path& path,
                                                               std::int64_t build) {
  // The archive must open before any reader starts; its error is the ZIP reader's text.
  if (auto archive = SdeArchive::open(archive_path); !archive) return std::unexpected(archive.error());

  const std::string not_run = "the import did not run";
  std::expected<SdeMap, std::string> map = std::unexpected(not_run);
  std::expected<std::vector<WormholeTypeRow>, std::string> wormholes = std::unexpected(not_run);
  std::expected<std::vector<MarketTypeRow>, std::string> market_types = std::unexpected(not_run);
  std::expected<std::vector<AgentRow>, std::string> agents = std::unexpected(not_run);
  std::expected<IndustryRows, std::string> industry = std::unexpected(not_run);
  std::expected<std::vector<PlanetLine>, std::string> planets = std::unexpected(not_run);

  // The readers are independent of each other: they run side by side, each on its own handle,
  // and the first error in reader order (map, wormholes, market types, agents, industry,
  // planets) is the one reported, as when they run one after another.
  std::vector<std::function<void()>> tasks = {
      [&] { read_into(archive_path, planets, [](const SdeArchive& a) { return read_sde_planets(a); }); },
      [&] {
        read_into(archive_path, map, [](const SdeArchive& a) { return read_sde_map(a); });
        read_into(archive_path, agents, [](const SdeArchive& a) { return read_sde_agents(a); });
      },
      [&] { read_into(archive_path, wormholes, [](const SdeArchive& a) { return read_sde_wormholes(a); }); },
      [&] { read_into(archive_path, market_types, [](const SdeArchive& a) { return read_sde_market_types(a); }); },
  };
  std::vector<std::jthread> workers;
  for (auto& task : tasks) {
    try {
      workers.emplace_back(task);
    } catch (const std::system_error&) {
      task();  // no thread to be had: run it here
    }
  }
  // The industry rows are read here and written while the other readers finish; the
  // transaction only commits when every reader and writer has succeeded.
  try {
    industry = read_sde_industry(archive_path);
  } catch (const std::exception& e) {
    industry = std::unexpected(fmt::format("the import stopped unexpectedly: {}", e.what()));
  }
  std::optional<UniverseDb> db;
  std::optional<Transaction> tx;
  std::optional<std::string> write_error;
  if (industry) {
    auto opened = open_universe_db(path);
    if (!opened) {
      write_error = opened.error();
    } else {
      db.emplace(std::move(*opened));
      auto begun = Transaction::begin(*db, "BEGIN DEFERRED");
      if (!begun) {
        write_error = begun.error();
      } else {
        tx.emplace(std::move(*begun));
        if (auto r = write_sde_industry_tables(*db, *industry); !r) write_error = r.error();
      }
    }
    *industry = IndustryRows{};  // written: its rows are not needed any more
  }
  for (auto& w : workers) w.join();

  if (!map) return std::unexpected(map.error());
  if (!wormholes) return std::unexpected(wormholes.error());
  if (!market_types) return std::unexpected(market_types.error());
  if (!agents) return std::unexpected(agents.error());
  if (!industry) return std::unexpected(industry.error());
  if (!planets) return std::unexpected(planets.error());
  if (write_error) return std::unexpected(*write_error);

  if (auto r = write_sde_planets_tables(*db, *planets); !r) return std::unexpected(r.error());
  if (auto r = write_sde_map_tables(*db, build, *map, *wormholes, *market_types, *agents); !r) {
    return std::unexpected(r.error());
  }
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  return SdeImportCounts{map->systems.size(), map->gates.size()};
}

std::expected<SdeSyncResult, std::string> sync_sde(bool force, const SdeProgress& progress) {
  std::lock_guard lock(SDE_LOCK);
  const SdeProgress give = progress ? progress : SdeProgress([](const std::string&) {});

  const std::string contact = config().contact;
  if (auto problem = contact_problem(contact)) return std::unexpected(*problem);

  const fs::path path = universe_db_path();
  const std::optional<std::int64_t> installed = installed_sde_build(path);
  double checked_at = 0.0;
  if (std::error_code ec; fs::exists(path, ec)) {
    if (auto text = get_universe_meta(path, "checked_at")) checked_at = parse_unix_secs(*text);
  }
  const double now = now_unix_secs();
  if (!force && installed && now - checked_at < SDE_CHECK_INTERVAL_SECS) return SdeSyncResult{installed, std::nullopt};

  give("Checking the star map…");
  std::expected<std::int64_t, std::string> outcome;
  try {
    outcome = check_and_import(force, installed, path, contact, give);
  } catch (const std::exception& e) {
    outcome = std::unexpected(fmt::format("the update stopped unexpectedly: {}", e.what()));
  } catch (...) {
    outcome = std::unexpected(std::string("the update stopped unexpectedly"));
  }
  if (!outcome) {
    log_warn(SDE_LOG_TARGET, "SDE map update failed: {}", outcome.error());
    give(fmt::format("SDE update failed: {}", outcome.error()));
    return SdeSyncResult{installed, outcome.error()};
  }
  if (auto r = set_universe_meta(path, "checked_at", format_unix_secs(now)); !r) {
    log_warn(SDE_LOG_TARGET, "SDE checked_at: {}", r.error());
  }
  return SdeSyncResult{*outcome, std::nullopt};
}

void sde_thread() {
  try {
    set_status_text("Downloading the star map…");
    auto r = sync_sde(false, [](const std::string& text) { set_status_text(text); });
    if (!r) {
      set_status_text(r.error());
    } else if (r->build && !r->failure) {
      set_status_text(fmt::format("SDE ready (build {})", *r->build));
    } else if (r->build) {
      set_status_text(fmt::format("SDE ready (build {}). Update failed: {}", *r->build, *r->failure));
    } else if (r->failure) {
      set_status_text(fmt::format("SDE not loaded. Open EVE access and try again. Update failed: {}", *r->failure));
    } else {
      set_status_text("SDE not loaded. Open EVE access and try again.");
    }
  } catch (...) {
    set_status_text("SDE not loaded. Open EVE access and try again.");
  }
}

void start_sde_thread() { std::thread(sde_thread).detach(); }

}  // namespace kestrin::core
