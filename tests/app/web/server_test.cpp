// The session token, the port setting, the pid file and the whole `kestrin serve` program.
#include "app/web/server.hpp"
#include "app/web/session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "core/config.hpp"
#include "core/db.hpp"
#include "core/user_db.hpp"
#include "platform/loopback.hpp"
#include "support/dashboard.hpp"
#include "support/file_limits.hpp"
#include "support/sanitizers.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

namespace fs = std::filesystem;

// 32 random bytes written as 64 lower-case hex digits. The token is made on first use and then
// stays the same for the life of the process.
TEST(SessionToken, MadeOnceAsLowerHex) {
  const std::string& a = app::SESSION_TOKEN();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
  // Comparing addresses shows that each call returns the same stored string, not an equal copy.
  EXPECT_EQ(&a, &app::SESSION_TOKEN());
  EXPECT_EQ(app::SESSION_TOKEN(), a);
  // If no random bytes can be had, the result is an empty string and not a partial token.
  EXPECT_EQ(app::session_token_from(std::unexpected(std::string("no entropy"))), "");
  std::vector<std::uint8_t> bytes(32, 0);
  // 0x0f needs its leading zero and 0xa0 its trailing one. With 30 zero bytes between them the
  // text is 2 + 60 + 2 = 64 digits.
  bytes[0] = 0x0f;
  bytes[31] = 0xa0;
  EXPECT_EQ(app::session_token_from(bytes), "0f" + std::string(60, '0') + "a0");
  std::string out = "x";
  const std::uint8_t some[] = {0x00, 0x09, 0xff};
  // Appends to what the string already holds, so the "x" stays in front.
  app::hex_encode(some, out);
  EXPECT_EQ(out, "x0009ff");
}

// The whole value must be a number from 1 to 65535. One leading plus and leading zeros are
// accepted, while spaces, a second plus, a bare sign and anything out of range fall back to 8770.
TEST(DashboardPort, ReadFromTheEnvironmentEveryTimeAndWarnsOfAValueNotUsed) {
  // The warning is a separate result because the port alone can't tell the cases apart: unset and
  // empty both give 8770, but only the empty value was set by somebody and gets a warning.
  struct Case {
    std::optional<std::string> value;
    std::uint16_t want;
    bool warned;
  } cases[] = {
      {std::nullopt, 8770, false}, {"", 8770, true},       {"abc", 8770, true},    {" 8771", 8770, true},
      {"8771 ", 8770, true},       {"-1", 8770, true},     {"70000", 8770, true},  {"+", 8770, true},
      {"-", 8770, true},           {"0", 8770, true},      {"65536", 8770, true},  {"++1", 8770, true},
      {"8771", 8771, false},       {"+8771", 8771, false}, {"08771", 8771, false}, {"65535", 65535, false},
  };
  for (const auto& c : cases) {
    // The variable is changed inside one process for each case, so a port remembered from the
    // first call would fail the later ones.
    ScopedEnv env("VARNHOLT_PORT", c.value);
    const std::string label = c.value.value_or("(unset)");
    EXPECT_EQ(app::dashboard_port(), c.want) << label;
    const auto warning = app::dashboard_port_warning();
    EXPECT_EQ(warning.has_value(), c.warned) << label;
    if (warning) {
      // The value can be read here without a check of its own, since a case with no value must
      // give no warning.
      EXPECT_EQ(*warning, "VARNHOLT_PORT \"" + *c.value + "\" is not a port number from 1 to 65535; using 8770.");
    }
  }
}

TEST(PidFile, RewrittenWhole) {
  const auto path = core::config().data_dir / "server.pid";
  // Longer than any process id, so writing over the start of the old file without cutting it would
  // leave digits behind.
  write_file(path, "123456789012");
  ASSERT_TRUE(app::write_pid_file());
  EXPECT_EQ(read_file(path), std::to_string(::getpid()));
}

// A failed write must be reported, leave the old content in place and leave no temporary file in
// the directory.
TEST(PidFile, AWriteOverTheFileSizeLimitFailsAndKeepsTheOldFile) {
  const auto path = core::config().data_dir / "server.pid";
  write_file(path, "12");
  std::expected<void, std::string> written;
  {
    // One byte is too little for the new pid. The limit ends with this block, before the checks
    // below, which may need to write output of their own.
    ScopedFileSizeLimit limit(1);
    written = app::write_pid_file();
  }
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Couldn't write ")) << written.error();
  EXPECT_EQ(read_file(path), "12");
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// Walks the way a browser takes: read the printed address, open it with the key, receive the
// cookie, then load a page with it. Each step uses what the one before returned.
TEST(KestrinServe, ServesTheDashboardToABrowser) {
  TempDir home;
  const int port = free_port();
  const std::map<std::string, std::optional<std::string>> env = {{"VARNHOLT_HOME", home.path().string()},
                                                                 {"VARNHOLT_PORT", std::to_string(port)}};
  SpawnedProgram serve({kestrin_bin(), "serve", "ignored-argument"}, env);
  // The two lines are the sentence and the address. The key in that address is the only way the
  // test learns this process's token.
  const std::string out = serve.read_stdout_lines(2);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m,
                                std::regex("^Open this address in your browser:\nhttp://127\\.0\\.0\\.1:" +
                                           std::to_string(port) + "/\\?k=([0-9a-f]{64})\n$")))
      << out;
  const std::string token = m[1];
  // The address is printed before the port is bound, so seeing it doesn't mean that the server
  // answers yet.
  ASSERT_TRUE(wait_for_health(port));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Each request goes out as raw text on a connection of its own, so the test controls every
  // header and sees the answer just as it was sent.
  auto request = [&](const std::string& target, const std::string& extra = "") {
    return raw_request(port, "GET " + target + " HTTP/1.1\r\n" + host + extra + "Connection: close\r\n\r\n");
  };

  auto health = request("/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  // These headers must be on every kind of answer, so they are checked on the plainest one, which
  // needs no cookie.
  for (const char* h : {"x-frame-options", "content-security-policy", "x-content-type-options", "referrer-policy"}) {
    EXPECT_TRUE(health.header(h)) << h;
  }

  // The key is traded for a cookie and the browser is sent on to "/", so the token doesn't stay in
  // the address. The extra header is what a browser sends for an address typed in by hand.
  auto redirect = request("/?k=" + token, "Sec-Fetch-Site: none\r\n");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.header("location"), "/");
  auto cookie = redirect.header("set-cookie");
  ASSERT_TRUE(cookie);
  EXPECT_EQ(*cookie, "kestrin_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");

  // Sent as built to a browser that accepts compressed answers: compressing on loopback only costs time.
  auto page = request("/mining",
                      "Cookie: " + cookie->substr(0, cookie->find(';')) + "\r\nAccept-Encoding: gzip, deflate, br\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.header("content-encoding"));
  // The announced length must equal the bytes that arrived, which also shows that the body wasn't
  // cut short.
  EXPECT_EQ(page.header("content-length"), std::to_string(page.body.size()));
  EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
  EXPECT_NE(page.body.find("<a href=\"&#x2f;mining\" class=\"on\" data-tip=\"Mining\""), std::string::npos);
  EXPECT_NE(page.body.find("<footer class=\"statusbar\">"), std::string::npos);
  EXPECT_NE(page.body.find("</html>"), std::string::npos);
  // The same page without the cookie is refused, so the 200 above was due to the cookie.
  EXPECT_EQ(request("/mining").status, 403);

  // The pid file names the running server only once it owns the port.
  const auto pid_path = home.path() / "data" / "server.pid";
  EXPECT_EQ(read_file(pid_path), std::to_string(serve.pid()));

  // A second server on the same port fails and leaves the running server's pid file alone.
  auto second = run_program({kestrin_bin()}, env, "", 30);
  // Started with no command, which serves as well, in the same home and on the same port. It has
  // already printed its address by the time the bind fails.
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.out.starts_with("Open this address in your browser:\nhttp://127.0.0.1:")) << second.out;
  EXPECT_TRUE(second.err.starts_with("Varnholt server failed: Address already in use")) << second.err;
  EXPECT_EQ(read_file(pid_path), std::to_string(serve.pid()));
}

// Opens a plain connection and sends nothing. The caller owns the returned descriptor and must
// close it; -1 means that the connection failed.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Clients that never finish a request must not use up the workers. One complete request has to be
// answered quickly while 200 others hold their connections open.
TEST(KestrinServe, SlowAndIdleClientsDontHoldBackOthers) {
  TempDir home;
  const int port = free_port();
  SpawnedProgram serve({kestrin_bin(), "serve"},
                       {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(port)}});
  ASSERT_TRUE(wait_for_health(port));
  // Far more connections than the server has workers: half send a piece of a request head and
  // stop, half send nothing at all.
  std::vector<int> clients;
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    // Even-numbered clients stop in the middle of a header, so the first one in the list is of
    // that kind. It is the one watched for the timeout answer below.
    if (i % 2 == 0) {
      ASSERT_GT(::send(fd, "GET /health HTTP/1.1\r\nHo", 25, MSG_NOSIGNAL), 0);
    }
    clients.push_back(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  auto health = raw_request(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nConnection: close\r\n\r\n");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(health.status, 200);
  // The limit is far shorter than the 15 seconds allowed further down for a stalled head to be
  // cut, so a request that had to queue behind the stalled ones would show up here.
  EXPECT_LT(waited, std::chrono::seconds(2));
  // A head that never ends is cut at its deadline and told so.
  std::string cut;
  char buf[1024];
  pollfd p{clients[0], POLLIN, 0};
  // Collects the answer until the server closes the connection. If nothing arrives for 15 seconds
  // the loop ends anyway, and the check below fails on what was read instead of hanging.
  while (::poll(&p, 1, 15000) > 0) {
    const ssize_t n = ::recv(clients[0], buf, sizeof buf, 0);
    if (n <= 0) break;
    cut.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(cut.starts_with("HTTP/1.1 408 ")) << cut;
  for (int fd : clients) ::close(fd);
}

double resident_mib(int pid) { return static_cast<double>(resident_bytes(pid)) / (1024.0 * 1024.0); }

// Compares the server's resident memory before, at the peak of and after a burst of large
// requests. The limits are differences from the start, so the size of the program itself doesn't
// matter.
TEST(KestrinServe, GivesTheMemoryOfABurstBackOnceTheRequestsStop) {
  if (SANITIZER_HEAP) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory back";
  TempDir home;
  const int port = free_port();
  SpawnedProgram serve({kestrin_bin(), "serve"},
                       {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(port)}});
  ASSERT_TRUE(wait_for_health(port));
  // Measured only after the server has answered once, so the memory it takes to start isn't
  // counted as part of the burst.
  const double start = resident_mib(serve.pid());
  // 64 bodies of 2 MB at once, each gathered whole before a worker answers it.
  const std::string body(2'000'000, 'x');
  const std::string post = "POST /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
  std::vector<std::thread> senders;
  // The threads share one request text by reference, which works because all of them are joined
  // before it goes out of scope. The answers don't matter here.
  for (int i = 0; i < 64; ++i) senders.emplace_back([&] { (void)raw_request(port, post); });
  for (auto& t : senders) t.join();
  // The peak, as the server may already have begun to give the burst back.
  const double burst = static_cast<double>(peak_resident_bytes(serve.pid())) / (1024.0 * 1024.0);
  // 64 bodies of 2 MB come to about 122 MiB, so a rise of 32 MiB is a modest demand. Without it
  // the last check would pass for a burst that never took any memory.
  ASSERT_GT(burst, start + 32) << "start " << start << " MiB";
  // Idle: back to about where it started within a few seconds.
  double now = resident_mib(serve.pid());
  // Looks every tenth of a second for at most about 10 seconds, and stops as soon as the memory is
  // within 16 MiB of the start.
  for (int i = 0; i < 100 && now > start + 16; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = resident_mib(serve.pid());
  }
  EXPECT_LT(now, start + 16) << "start " << start << " MiB, after the burst " << burst << " MiB";
}

TEST(KestrinServe, APortSettingThatIsNoPortIsWarnedOfAndTheDefaultPortUsed) {
  // The default port is held here, so the start fails at the bind whoever holds it, after the
  // warning and the address that names 8770.
  auto held = platform::TcpListener::listen_loopback(8770);
  for (const char* bad : {"", "abc", "0"}) {
    TempDir home;
    auto r = run_program({kestrin_bin(), "serve"},
                         {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::string(bad)}}, "", 30);
    const std::string warning =
        "VARNHOLT_PORT \"" + std::string(bad) + "\" is not a port number from 1 to 65535; using 8770.";
    EXPECT_EQ(r.exit_code, 1) << bad;
    // The order matters too: the warning is the first line and the failed bind follows it.
    EXPECT_TRUE(r.err.starts_with(warning + "\nVarnholt server failed: Address already in use")) << r.err;
    EXPECT_TRUE(r.out.starts_with("Open this address in your browser:\nhttp://127.0.0.1:8770/?k=")) << r.out;
    // The same sentence must also reach the log of that home, where it can be found after the
    // terminal is closed.
    EXPECT_NE(read_file(home.path() / "logs" / "app.log").find(" WARN kestrin: " + warning + "\n"), std::string::npos)
        << bad;
  }
}

// Existing files and folders are tightened on start and new ones are created private: 0700 for
// folders, 0600 for files.
TEST(KestrinServe, KeepsTheHomePrivateAndWritesTheLog) {
  TempDir home;
  // A home from an older build, readable by everybody.
  fs::create_directories(home.path() / "data");
  write_file(home.path() / ".env", "EVE_CONTACT=me@example.org\n");
  // Set explicitly because the umask of whoever runs the test might have made them private
  // already, and then nothing would be proved.
  fs::permissions(home.path(), fs::perms(0755));
  fs::permissions(home.path() / "data", fs::perms(0755));
  fs::permissions(home.path() / ".env", fs::perms(0644));
  const int port = free_port();
  SpawnedProgram serve({kestrin_bin(), "serve"},
                       {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(port)}});
  ASSERT_TRUE(wait_for_health(port));
  // Keeps only the permission bits and turns them into a number, so that they compare directly
  // with the octal values below.
  auto mode = [](const fs::path& p) { return static_cast<int>(fs::status(p).permissions() & fs::perms::all); };
  EXPECT_EQ(mode(home.path()), 0700);
  EXPECT_EQ(mode(home.path() / "data"), 0700);
  EXPECT_EQ(mode(home.path() / "logs"), 0700);
  EXPECT_EQ(mode(home.path() / ".env"), 0600);
  EXPECT_EQ(mode(home.path() / "data" / "server.pid"), 0600);
  EXPECT_EQ(mode(home.path() / "logs" / "app.log"), 0600);
  EXPECT_NE(read_file(home.path() / "logs" / "app.log")
                .find(" INFO kestrin: Varnholt listening on http://127.0.0.1:" + std::to_string(port) + "/"),
            std::string::npos);
}

// A user database that can't be opened or migrated: the start stops with the reason on stderr
// and a non-zero exit, before anything else is written, and the file is left as it was.
TEST(KestrinServe, AUserDatabaseThatCantBeMigratedStopsTheStart) {
  // One case runs with "serve" and the other with no command, so both ways of starting are shown
  // to stop.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"not a database",
       {"serve"},
       [](const fs::path& db) { write_file(db, std::string(4096, 'x')); },
       "file is not a database"},
      {"a table in the way of the next migration",
       {},
       [](const fs::path& db) {
         // Builds a database that is valid at version 1 and already has a table called journal_v2,
         // so the next migration fails when it tries to create it. The handle closes when this
         // function returns, before the test reads the file's bytes for comparison.
         auto made = core::Db::open(db);
         ASSERT_TRUE(made) << made.error();
         ASSERT_TRUE(made->exec(core::user_db_migrations().at(0)));
         ASSERT_TRUE(
             made->exec("CREATE TABLE journal_v2 (x); INSERT INTO settings VALUES ('kept', '1');"
                        "PRAGMA user_version = 1;"));
       },
       "table journal_v2 already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const fs::path db = home.path() / "data" / "kestrin.db";
    fs::create_directories(db.parent_path());
    c.make(db);
    const std::string before = read_file(db);
    std::vector<std::string> argv{kestrin_bin()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_program(
        argv, {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(free_port())}}, "", 60);
    EXPECT_EQ(r.exit_code, 1);
    // The whole of stderr is compared, so the reason must appear once, on one line, with nothing
    // before or after it.
    EXPECT_EQ(r.err, "Varnholt server failed: couldn't open the user database " + db.string() + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(home.path() / "data" / "server.pid"));
    EXPECT_EQ(read_file(db), before);
    for (const auto& e : fs::directory_iterator(db.parent_path())) {
      const auto name = e.path().filename().string();
      // SQLite may leave its side files next to the database, but they must be empty. Content in
      // one of them would be a change that the comparison of the main file can't see.
      EXPECT_TRUE(name == "kestrin.db" || (name.starts_with("kestrin.db-") && fs::file_size(e.path()) == 0)) << name;
    }
  }
}

// A schema number above the one this build knows must stop the start before any migration is
// tried.
TEST(KestrinServe, AUserDatabaseOfANewerBuildStopsTheStartAndIsLeftAsItIs) {
  TempDir home;
  const fs::path db = home.path() / "data" / "kestrin.db";
  fs::create_directories(db.parent_path());
  {
    auto made = core::Db::open(db);
    ASSERT_TRUE(made) << made.error();
    for (auto migration : core::user_db_migrations()) ASSERT_TRUE(made->exec(migration));
    // All known migrations have run, so the number is the only thing out of place. It must stay
    // above USER_DB_VERSION: once the schema itself reaches 14, this test needs a higher one.
    ASSERT_TRUE(made->exec("INSERT INTO settings VALUES ('kept', '1'); PRAGMA user_version = 14;"));
  }
  const std::string before = read_file(db);
  auto r =
      run_program({kestrin_bin(), "serve"},
                  {{"VARNHOLT_HOME", home.path().string()}, {"VARNHOLT_PORT", std::to_string(free_port())}}, "", 60);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, fmt::format("The user database was written by a newer Varnholt (schema 14; this build knows {}). "
                               "Install that version again or restore a backup; the file was left as it is.\n",
                               core::USER_DB_VERSION));
  // The refusal comes before the address is printed, so the user isn't given a link that can't
  // work.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(home.path() / "data" / "server.pid"));
  EXPECT_EQ(read_file(db), before);
}

// Commands are matched by exact case, and an empty argument is an unknown command, unlike no
// argument at all, which starts the server. The exit code is 2, apart from the 1 of a start that
// failed.
TEST(KestrinCommandLine, UnknownCommands) {
  for (const char* bad : {"SERVE", ""}) {
    auto r = run_program({kestrin_bin(), bad});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_EQ(r.err, std::string("Unknown command '") + bad +
                         "'.\nCommands: serve, stop, chars, scopes, jobs, screens, status, login, set, get, sde\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace kestrin::test
