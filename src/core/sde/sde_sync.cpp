#include "core/sde/sde_sync.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/answer_json.hpp"
#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/http_failure.hpp"
#include "core/log.hpp"
#include "core/sde/sde_archive.hpp"
#include "core/sde/sde_dogma.hpp"
#include "core/sde/sde_industry.hpp"
#include "core/sde/sde_map.hpp"
#include "core/sde/sde_planets.hpp"
#include "core/sde/sde_schema.hpp"
#include "core/sde/sde_types.hpp"
#include "core/seam.hpp"
#include "core/status.hpp"
#include "core/universe_file_key.hpp"
#include "domain/wording.hpp"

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

// Downloads older than this in the temporary folder were left by a sync of an earlier build of
// this program that was killed (those gave the archive a name); no download runs this long.
constexpr auto STALE_ARCHIVE_AGE = std::chrono::hours(6);

// Removes such leftovers: regular files named kestrin-sde-*.zip last written before the limit.
void remove_stale_archives(const fs::path& dir) {
  std::error_code ec;
  const auto limit = fs::file_time_type::clock::now() - STALE_ARCHIVE_AGE;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("kestrin-sde-") || !name.ends_with(".zip")) continue;
    std::error_code e;
    if (!it->is_regular_file(e) || e || it->is_symlink(e)) continue;
    const auto written = fs::last_write_time(it->path(), e);
    if (!e && written < limit) fs::remove(it->path(), e);
  }
}

// The downloaded archive: a file in the temporary folder that has no name (mode 0600), so
// nothing is left behind however the process ends; it is gone when its last descriptor closes.
// The archive reader opens it again through /proc/self/fd, each opening with its own position.
class TempArchive {
 public:
  static std::expected<TempArchive, std::string> create(std::int64_t build) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return std::unexpected("no temporary folder: " + ec.message());
    remove_stale_archives(dir);
    const std::string shown = (dir / fmt::format("kestrin-sde-{}.zip", build)).string();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a unique name, removed at once.
      std::string name = (dir / fmt::format("kestrin-sde-{}-XXXXXX.zip", build)).string();
      fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
      if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return std::unexpected(fmt::format("couldn't create {}: {}", shown, errno_text(errno)));
    return TempArchive(shown, fd);
  }

  TempArchive(TempArchive&& o) noexcept : shown_(std::move(o.shown_)), fd_(o.fd_) { o.fd_ = -1; }
  TempArchive& operator=(TempArchive&&) = delete;
  ~TempArchive() {
    if (fd_ >= 0) ::close(fd_);
  }

  // A path that opens the archive while this lives.
  fs::path path() const { return fmt::format("/proc/self/fd/{}", fd_); }

  // Appends a chunk; false with the system's text on failure.
  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = fmt::format("couldn't write {}: {}", shown_, errno_text(errno));
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The errors a file system reports only when a descriptor closes (a full disk on a network
  // file system): closing a copy of it brings them out while the archive stays open for reading.
  std::expected<void, std::string> finish() {
    const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::close(copy) != 0) {
      return std::unexpected(fmt::format("couldn't write {}: {}", shown_, errno_text(errno)));
    }
    return {};
  }

  const std::optional<std::string>& write_error() const { return error_; }

 private:
  TempArchive(std::string shown, int fd) : shown_(std::move(shown)), fd_(fd) {}
  std::string shown_;  // the name errors give it
  int fd_ = -1;
  std::optional<std::string> error_;
};

HttpRequest sde_request(const std::string& url, const std::string& contact) {
  HttpRequest req;
  req.url = url;
  req.service = "sde";
  req.timeout = std::chrono::seconds(120);
  req.follow_redirects = true;
  req.max_redirects = 10;
  req.headers.emplace_back("User-Agent", user_agent_with_contact(contact));
  return req;
}

std::expected<void, std::string> check_status(const HttpResponse& res, const std::string& url) {
  if (res.status >= 400 && res.status <= 599) return std::unexpected(fmt::format("HTTP {} for {}", res.status, url));
  return {};
}

// What the texts of a failed download call the static-data site.
constexpr std::string_view SDE_SITE = "the static-data site";

// The network part of a sync: the pointer, the download and the import. The build on success.
std::expected<std::int64_t, std::string> check_and_import(bool force, std::optional<std::int64_t> installed,
                                                          const fs::path& path, const std::string& contact,
                                                          const SdeProgress& give) {
  const std::string pointer_url = sde_pointer_url();
  auto pointer = http_send(sde_request(pointer_url, contact));
  if (!pointer) return std::unexpected(domain::failure_clause(SDE_SITE, http_failure(pointer.error())));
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
  req.max_body_bytes = SDE_ARCHIVE_MAX_BYTES;
  req.on_body = [&temp](std::string_view chunk) { return temp->write(chunk); };
  auto archive = http_send(req);
  if (temp->write_error()) return std::unexpected(*temp->write_error());
  if (!archive) return std::unexpected(domain::failure_clause(SDE_SITE, http_failure(archive.error())));
  if (auto s = check_status(*archive, archive_url); !s) return std::unexpected(s.error());
  if (auto c = temp->finish(); !c) return std::unexpected(c.error());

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

namespace {

// The meta row's text; nothing without the row; an error when the file can't be opened or read.
DbResult<std::optional<std::string>> read_universe_meta(const fs::path& path, std::string_view key) {
  auto db = open_universe_db(path);
  if (!db) return std::unexpected(db.error());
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
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

std::optional<std::string> get_universe_meta(const fs::path& path, std::string_view key) {
  return read_universe_meta(path, key).value_or(std::nullopt);
}

std::expected<void, std::string> set_universe_meta(const fs::path& path, std::string_view key, std::string_view value) {
  auto db = open_universe_db(path);
  if (!db) return std::unexpected(db.error());
  return db->run("INSERT OR REPLACE INTO meta VALUES (?1, ?2)", key, value);
}

namespace {

// The installed build, or an error when the file could not be read (a failed read is not kept
// as "nothing installed").
DbResult<std::optional<std::int64_t>> read_installed_build(const fs::path& path) {
  auto schema = read_universe_meta(path, "schema");
  if (!schema) return std::unexpected(schema.error());
  if (!*schema) return std::nullopt;
  auto s = parse_decimal_i64(**schema);
  if (!s || *s < UNIVERSE_SCHEMA_VERSION) return std::nullopt;
  auto build = read_universe_meta(path, "build");
  if (!build) return std::unexpected(build.error());
  if (!*build) return std::nullopt;
  return parse_decimal_i64(**build);
}

using KeptBuild = KeptPerUniverseFile<std::optional<std::int64_t>>;
KeptBuild& kept_installed_build() {
  static auto* kept = new KeptBuild();
  return *kept;
}

}  // namespace

std::optional<std::int64_t> installed_sde_build(const fs::path& path) {
  // The existence test comes first: an open would create the file.
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  // Read once per state of the file (every page asks).
  auto& kept = kept_installed_build();
  auto found = kept.find(path);
  if (found.value) return *found.value;
  auto build = read_installed_build(path);
  if (!build) return std::nullopt;
  if (found.key) kept.keep(path, *found.key, std::make_shared<const std::optional<std::int64_t>>(*build));
  return *build;
}

std::string static_data_without(std::string_view what, std::string_view not_loaded) {
  const auto build = installed_sde_build(universe_db_path());
  if (!build) return std::string(not_loaded);
  return fmt::format(
      "The static data holds no {} (star map build {}). Download the star map again on EVE access, or run "
      "`kestrin sde --force`.",
      what, *build);
}

std::expected<std::int64_t, std::string> parse_sde_pointer(std::string_view text) {
  const AnswerCap pointer_cap = service_answer_cap("sde");
  std::size_t start = 0;
  std::size_t line_no = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (sde_blank_line(line)) continue;
    auto read = parse_answer_json(line, pointer_cap.bytes, pointer_cap.label);
    if (!read) return std::unexpected(sde_json_error_text(read.error(), line_no));
    const nlohmann::json& value = *read;
    const auto* key = sde_field(value, "_key");
    if (key == nullptr || !key->is_string() || key->get_ref<const std::string&>() != "sde") continue;
    if (auto b = sde_integer(value, "buildNumber")) return *b;
    return std::unexpected(std::string(NO_BUILD_NUMBER));
  }
  return std::unexpected(std::string(NO_BUILD_NUMBER));
}

namespace {

std::string unexpected_stop(const std::exception* e) {
  if (e == nullptr) return "the import stopped unexpectedly";
  return fmt::format("the import stopped unexpectedly: {}", e->what());
}

// A result of the import computed on a thread of its own, or, with no thread to be had, by
// the first that waits for it. An exception becomes the import's error, so nothing leaves
// the thread. Each user waits through its own copy. What it keeps is charged to the import
// budget of the thread that made it.
template <class T>
using Later = std::shared_future<std::expected<T, std::string>>;

template <class T, class F>
Later<T> later(F f) {
  auto guarded = [f = std::move(f), import = SdeImportScope::current()]() -> std::expected<T, std::string> {
    const SdeImportScope scope(import);
    try {
      return f();
    } catch (const std::exception& e) {
      return std::unexpected(unexpected_stop(&e));
    } catch (...) {
      return std::unexpected(unexpected_stop(nullptr));
    }
  };
  try {
    return std::async(std::launch::async, guarded).share();
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, guarded).share();
  }
}

// Takes apart the records the readers let go of, on a thread of its own: a member's records
// are a great many small allocations, and a reader that let go of them last would otherwise
// free them before it hands over its rows. Without a thread to be had they are freed at once.
// Everything dropped is freed before this goes away.
class RecordBin {
 public:
  using Records = std::vector<nlohmann::json>;
  RecordBin() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  RecordBin(const RecordBin&) = delete;
  RecordBin& operator=(const RecordBin&) = delete;
  ~RecordBin() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void drop(const Records* records) {
    if (!thread_.joinable()) {
      delete records;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(records);
    }
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
      while (!queue_.empty()) {
        const Records* records = queue_.front();
        queue_.pop_front();
        lock.unlock();
        delete records;
        lock.lock();
      }
      if (done_) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<const Records*> queue_;
  bool done_ = false;
  std::thread thread_;
};

// The records as the readers share them; the last of them to let go hands them to `bin`.
SdeRecords share(std::vector<nlohmann::json> records, RecordBin& bin) {
  return SdeRecords(new RecordBin::Records(std::move(records)), [&bin](const RecordBin::Records* r) { bin.drop(r); });
}

// A member's records handed to a known number of users: each takes them once, and the last
// one to let go of them frees them, on its own thread.
class SharedRecords {
 public:
  SharedRecords(SdeRecords records, int users) : records_(std::move(records)), users_(users) {}
  SdeRecords take() {
    std::lock_guard lock(mutex_);
    SdeRecords out = records_;
    if (--users_ <= 0) records_.reset();
    return out;
  }

 private:
  std::mutex mutex_;
  SdeRecords records_;
  int users_;
};
using MemberLater = Later<std::shared_ptr<SharedRecords>>;

std::expected<SdeRecords, std::string> take(const MemberLater& member) {
  const auto& shared = member.get();
  if (!shared) return std::unexpected(shared.error());
  return (*shared)->take();
}

// One member parsed over its own handle of the archive, for `users` readers.
MemberLater read_member(const fs::path& archive_path, std::string name, SdeMemberFilter filter, int users,
                        RecordBin& bin) {
  return later<std::shared_ptr<SharedRecords>>([&archive_path, name = std::move(name), filter = std::move(filter),
                                                users,
                                                &bin]() -> std::expected<std::shared_ptr<SharedRecords>, std::string> {
    auto archive = SdeArchive::open(archive_path);
    if (!archive) return std::unexpected(archive.error());
    auto records = sde_jsonl_member(*archive, name, filter);
    if (!records) return std::unexpected(records.error());
    return std::make_shared<SharedRecords>(share(std::move(*records), bin), users);
  });
}

// A table's secondary indexes, made once its rows are written (`written`, which fails first).
DbResult<void> then_indexes(UniverseDb& db, DbResult<void> written, std::initializer_list<std::string_view> tables) {
  if (!written) return written;
  return create_universe_indexes(db, tables);
}

// Writes a part of the rows of one reader, in the import's transaction.
using PartWriter = std::function<DbResult<void>(UniverseDb&)>;
// Hands the writer a part of a reader's rows before the reader is done; parts are written in
// the order they are handed over, the reader's own rows last.
using PublishPart = std::function<void(PartWriter)>;

// The readers of the import, each on a thread of its own: the writer takes each part of rows
// as soon as it is read and writes its tables, while the readers go on reading.
class ImportReaders {
 public:
  ImportReaders() = default;
  ImportReaders(const ImportReaders&) = delete;
  ImportReaders& operator=(const ImportReaders&) = delete;
  ~ImportReaders() {
    for (auto& r : readers_) {
      // Waits for the reads still running; a deferred read that never ran stays unrun.
      if (r->task.valid() && r->task.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
        r->task.wait();
      }
    }
  }

  // `read(publish)` returns the rows or an error, and may hand over parts before;
  // `write(db, rows)` stores the rows.
  template <class T, class Read, class Write>
  void add(Read read, Write write) {
    readers_.push_back(std::make_unique<Reader>());
    Reader* r = readers_.back().get();
    auto run = [this, r, read = std::move(read), write = std::move(write),
                import = SdeImportScope::current()]() mutable {
      const SdeImportScope scope(import);
      std::optional<std::string> error;
      PartWriter writer;
      PublishPart publish = [this, r](PartWriter part) {
        std::lock_guard lock(mutex_);
        r->parts.push_back(std::move(part));
        ++changes_;
        changed_.notify_all();
      };
      try {
        std::expected<T, std::string> rows = read(publish);
        if (!rows) {
          error = std::move(rows.error());
        } else {
          writer = [rows = std::make_shared<T>(std::move(*rows)), write](UniverseDb& db) { return write(db, *rows); };
        }
      } catch (const std::exception& e) {
        error = unexpected_stop(&e);
      } catch (...) {
        error = unexpected_stop(nullptr);
      }
      std::lock_guard lock(mutex_);
      r->error = std::move(error);
      if (writer) r->parts.push_back(std::move(writer));
      r->done = true;
      ++changes_;
      changed_.notify_all();
    };
    try {
      r->task = std::async(std::launch::async, run);  // a copy: `run` is still whole if no thread starts
    } catch (const std::system_error&) {
      r->task = std::async(std::launch::deferred, std::move(run));  // run by the writer
    }
  }

  // Writes the parts in the order they come, until a reader or a write fails; then waits for
  // the rest. The error of the first failed reader in the order they were added, else the
  // write error.
  std::expected<void, std::string> write_all(std::optional<FreshUniverseDb>& db,
                                             std::optional<std::string> write_error) {
    bool failed = write_error.has_value();
    std::unique_lock lock(mutex_);
    while (true) {
      PartWriter part;
      Reader* deferred = nullptr;
      bool all_done = true;
      for (auto& r : readers_) {
        if (r->error) failed = true;
        if (!r->parts.empty()) {
          part = std::move(r->parts.front());
          r->parts.pop_front();
          break;
        }
        if (r->done) continue;
        all_done = false;
        if (r->task.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) deferred = r.get();
      }
      if (part) {
        if (failed) continue;  // nothing more is written: the transaction rolls back
        lock.unlock();
        auto written = part(db->db());
        part = nullptr;  // written: its rows are not needed any more
        lock.lock();
        if (!written) {
          write_error = written.error();
          failed = true;
        }
        continue;
      }
      if (all_done) break;
      if (deferred != nullptr) {
        lock.unlock();
        deferred->task.get();
        lock.lock();
        continue;
      }
      const std::size_t before = changes_;
      changed_.wait(lock, [&] { return changes_ != before; });
    }
    for (const auto& r : readers_) {
      if (r->error) return std::unexpected(*r->error);
    }
    if (write_error) return std::unexpected(*write_error);
    return {};
  }

 private:
  struct Reader {
    std::future<void> task;
    bool done = false;
    std::optional<std::string> error;
    std::deque<PartWriter> parts;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t changes_ = 0;
  std::vector<std::unique_ptr<Reader>> readers_;
};

}  // namespace

std::expected<SdeImportCounts, std::string> import_sde_archive(const fs::path& archive_path, const fs::path& path,
                                                               std::int64_t build) {
  // The archive must open before any reader starts; its error is the ZIP reader's text.
  if (auto archive = SdeArchive::open(archive_path); !archive) return std::unexpected(archive.error());
  // What every member keeps is charged to the import as a whole as well, on every thread of
  // the import. First, so that it outlives every reader.
  SdeImportBudget kept;
  const SdeImportScope import(&kept);
  // Next, so that it goes after the readers: every reader has let go of its records by then.
  RecordBin bin;

  // Every member is decompressed and parsed once, each over its own handle of the archive and
  // all side by side; a member that several readers use keeps what each of them keeps.
  const SdeMemberFilter type_fields = sde_filter_union(
      sde_filter_union(sde_market_type_fields(), sde_wormhole_type_fields()), *sde_industry_fields("types.jsonl"));
  const SdeMemberFilter station_fields =
      sde_filter_union(sde_agent_station_fields(), *sde_industry_fields("npcStations.jsonl"));
  constexpr std::string_view TYPE_DOGMA = "typeDogma.jsonl";

  // Who takes each member: the industry read takes every one; the types also go to the
  // wormhole codes, the dogma read and the market types, the groups to the dogma read, and
  // the NPC stations to the agents.
  std::vector<std::pair<std::string_view, MemberLater>> members;
  for (std::string_view name : sde_industry_members()) {
    if (name == TYPE_DOGMA) continue;
    const bool is_types = name == "types.jsonl";
    const bool is_stations = name == "npcStations.jsonl";
    const SdeMemberFilter& fields = is_types ? type_fields : is_stations ? station_fields : *sde_industry_fields(name);
    const int users = is_types ? 4 : (is_stations || name == "groups.jsonl") ? 2 : 1;
    members.emplace_back(name, read_member(archive_path, std::string(name), fields, users, bin));
  }
  auto member = [&members](std::string_view name) {
    for (const auto& [n, records] : members) {
      if (n == name) return records;
    }
    return MemberLater();
  };
  const MemberLater types = member("types.jsonl");
  const MemberLater groups = member("groups.jsonl");
  const MemberLater stations = member("npcStations.jsonl");

  const Later<WormholeCodes> codes = later<WormholeCodes>([types]() -> std::expected<WormholeCodes, std::string> {
    auto t = take(types);
    if (!t) return std::unexpected(t.error());
    return build_wormhole_codes(**t);
  });
  // "typeDogma.jsonl" is decompressed while "types.jsonl" is read and parsed once the types
  // are known: the records of the wormhole types and of every type the industry read may
  // take (its group is in a dogma category), for the wormholes and the industry read.
  // Without the types no reader takes them.
  const MemberLater dogma = later<std::shared_ptr<SharedRecords>>(
      [&archive_path, &bin, types, groups, codes]() -> std::expected<std::shared_ptr<SharedRecords>, std::string> {
        auto archive = SdeArchive::open(archive_path);
        if (!archive) return std::unexpected(archive.error());
        auto text = sde_member_text(*archive, TYPE_DOGMA);
        TypeSet candidates;
        {
          auto t = take(types);
          auto g = take(groups);
          if (t && g) candidates = dogma_candidate_types(**t, build_groups(**g));
        }
        const auto& c = codes.get();
        if (!c) return std::unexpected(c.error());
        if (!text) return std::unexpected(text.error());
        auto records =
            sde_jsonl_member(*text, sde_filter_union(sde_wormhole_dogma_fields(*c), sde_type_dogma_fields(candidates)));
        if (!records) return std::unexpected(records.error());
        return std::make_shared<SharedRecords>(share(std::move(*records), bin), 2);
      });

  // The readers, in the order their errors are reported: map, wormholes, market types,
  // agents, industry, planets (as when they run one after another).
  SdeImportCounts counts;
  ImportReaders readers;
  readers.add<SdeMap>(
      [&archive_path](const PublishPart&) -> std::expected<SdeMap, std::string> {
        auto archive = SdeArchive::open(archive_path);
        if (!archive) return std::unexpected(archive.error());
        return read_sde_map(*archive);
      },
      [&counts](UniverseDb& db, const SdeMap& map) -> DbResult<void> {
        counts = SdeImportCounts{map.systems.size(), map.gates.size()};
        return write_sde_star_map_tables(db, map);
      });
  readers.add<std::vector<WormholeTypeRow>>(
      [codes, dogma](const PublishPart&) -> std::expected<std::vector<WormholeTypeRow>, std::string> {
        const auto& c = codes.get();
        if (!c) return std::unexpected(c.error());
        auto d = take(dogma);
        if (!d) return std::unexpected(d.error());
        return build_wormholes(*c, **d);
      },
      [](UniverseDb& db, const std::vector<WormholeTypeRow>& rows) {
        return write_sde_wormhole_types_table(db, rows);
      });
  readers.add<std::vector<MarketTypeRow>>(
      [types](const PublishPart&) -> std::expected<std::vector<MarketTypeRow>, std::string> {
        auto t = take(types);
        if (!t) return std::unexpected(t.error());
        return build_market_types(**t);
      },
      [](UniverseDb& db, const std::vector<MarketTypeRow>& rows) {
        return then_indexes(db, write_sde_market_types_table(db, rows), {"market_types"});
      });
  readers.add<std::vector<AgentRow>>(
      [&archive_path, stations](const PublishPart&) -> std::expected<std::vector<AgentRow>, std::string> {
        auto s = take(stations);
        if (!s) return std::unexpected(s.error());
        auto archive = SdeArchive::open(archive_path);
        if (!archive) return std::unexpected(archive.error());
        return read_sde_agents(*archive, **s);
      },
      [](UniverseDb& db, const std::vector<AgentRow>& rows) {
        return then_indexes(db, write_sde_agents_table(db, rows), {"agents"});
      });
  readers.add<IndustryRows>(
      [member, dogma](const PublishPart& publish) -> std::expected<IndustryRows, std::string> {
        // The tables that need no types are written while the types are still being read, and
        // the type catalogue while the dogma records are.
        auto early = [&publish](IndustryRows rows, IndustryTables tables) {
          publish([rows = std::make_shared<IndustryRows>(std::move(rows)), tables](UniverseDb& db) {
            auto written = write_sde_industry_tables(db, *rows, tables);
            if (tables == IndustryTables::type_free)
              return then_indexes(db, std::move(written), {"bp_activity", "bp_materials", "inv_activity"});
            return then_indexes(db, std::move(written), {"reprocess"});
          });
        };
        return read_sde_industry(
            [&](std::string_view name, const SdeMemberFilter&) {
              return take(name == TYPE_DOGMA ? dogma : member(name));
            },
            early);
      },
      [](UniverseDb& db, const IndustryRows& rows) {
        return write_sde_industry_tables(db, rows, IndustryTables::type_dogma);
      });
  // The planets are written as they are parsed, after the table is emptied.
  readers.add<bool>(
      [&archive_path](const PublishPart& publish) -> std::expected<bool, std::string> {
        auto archive = SdeArchive::open(archive_path);
        if (!archive) return std::unexpected(archive.error());
        publish([](UniverseDb& db) { return db.exec("DELETE FROM planets"); });
        auto read = read_sde_planets(*archive, [&publish](std::vector<PlanetLine> planets) {
          publish([rows = std::make_shared<std::vector<PlanetLine>>(std::move(planets))](UniverseDb& db) {
            return insert_sde_planets(db, *rows);
          });
        });
        if (!read) return std::unexpected(read.error());
        return true;
      },
      [](UniverseDb& db, bool) { return create_universe_indexes(db, {"planets"}); });

  // Every table is written into a new file, in one transaction, which is put in place of the
  // old one only when every reader and writer has succeeded: a failure anywhere leaves the
  // database as it was.
  std::optional<FreshUniverseDb> fresh;
  std::optional<Transaction> tx;
  std::optional<std::string> open_error;
  if (auto created = FreshUniverseDb::create(path); !created) {
    open_error = created.error();
  } else {
    fresh.emplace(std::move(*created));
    if (auto begun = Transaction::begin(fresh->db(), "BEGIN DEFERRED"); !begun) {
      open_error = begun.error();
    } else {
      tx.emplace(std::move(*begun));
    }
  }
  if (auto r = readers.write_all(fresh, open_error); !r) return std::unexpected(r.error());
  if (auto r = write_sde_build_meta(fresh->db(), build); !r) return std::unexpected(r.error());
  if (auto c = tx->commit(); !c) return std::unexpected(c.error());
  tx.reset();
  if (auto r = fresh->install(); !r) return std::unexpected(r.error());
  universe_file_changed();
  return counts;
}

namespace {

std::mutex SDE_STATE_MUTEX;
SdeSyncState SDE_STATE;

// Marks a sync that asks the site as running for its lifetime; it ends with its failure, or
// with none.
class RunningSync {
 public:
  RunningSync() {
    std::lock_guard lock(SDE_STATE_MUTEX);
    SDE_STATE.running = true;
  }
  ~RunningSync() {
    std::lock_guard lock(SDE_STATE_MUTEX);
    SDE_STATE.running = false;
    SDE_STATE.failure = std::move(failure_);
  }
  RunningSync(const RunningSync&) = delete;
  RunningSync& operator=(const RunningSync&) = delete;
  void failed(std::string why) { failure_ = std::move(why); }

 private:
  std::optional<std::string> failure_;
};

}  // namespace

SdeSyncState sde_sync_state() {
  std::lock_guard lock(SDE_STATE_MUTEX);
  return SDE_STATE;
}

namespace {

Seam<SdeInstalledListener>& installed_listener() {
  static Seam<SdeInstalledListener> listener;
  return listener;
}

void tell_installed(std::int64_t build) {
  if (auto listener = installed_listener().get()) listener(build);
}

}  // namespace

void set_sde_installed_listener(SdeInstalledListener listener) { installed_listener().exchange(std::move(listener)); }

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

  RunningSync running;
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
    running.failed(outcome.error());
    return SdeSyncResult{installed, outcome.error()};
  }
  if (auto r = set_universe_meta(path, "checked_at", format_unix_secs(now)); !r) {
    log_warn(SDE_LOG_TARGET, "SDE checked_at: {}", r.error());
  }
  if (*outcome != installed) tell_installed(*outcome);
  return SdeSyncResult{*outcome, std::nullopt};
}

std::optional<std::string> SdeRun::failure_within(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [this] { return downloading_ || ended_; });
  if (ended_ && !loaded_) return text_;
  return std::nullopt;
}

void SdeRun::downloading() {
  std::lock_guard lock(mutex_);
  downloading_ = true;
  changed_.notify_all();
}

void SdeRun::ended(bool loaded, std::string text) {
  std::lock_guard lock(mutex_);
  ended_ = true;
  loaded_ = loaded;
  text_ = std::move(text);
  changed_.notify_all();
}

namespace {

// The status text a run ends with, and whether the static data is there.
std::pair<bool, std::string> sde_thread_outcome(const std::shared_ptr<SdeRun>& run) {
  set_status_text("Downloading the star map…");
  auto r = sync_sde(false, [&run](const std::string& text) {
    set_status_text(text);
    if (run && text.starts_with("Downloading SDE build")) run->downloading();
  });
  if (!r) return {false, r.error()};
  if (r->build && !r->failure) return {true, fmt::format("SDE ready (build {})", *r->build)};
  if (r->build) return {true, fmt::format("SDE ready (build {}). Update failed: {}", *r->build, *r->failure)};
  // The user may be on EVE access already: the text names the button there.
  if (r->failure) {
    return {false, fmt::format("SDE not loaded: {} Press Download star map on EVE access to try again.",
                               domain::with_full_stop(*r->failure))};
  }
  return {false, "SDE not loaded. Press Download star map on EVE access to try again."};
}

}  // namespace

void sde_thread(const std::shared_ptr<SdeRun>& run) {
  std::pair<bool, std::string> outcome{false, "SDE not loaded. Press Download star map on EVE access to try again."};
  try {
    outcome = sde_thread_outcome(run);
  } catch (...) {
  }
  set_status_text(outcome.second);
  if (run) run->ended(outcome.first, std::move(outcome.second));
}

std::shared_ptr<SdeRun> start_sde_thread() {
  auto run = std::make_shared<SdeRun>();
  std::thread([run] { sde_thread(run); }).detach();
  return run;
}

}  // namespace kestrin::core
