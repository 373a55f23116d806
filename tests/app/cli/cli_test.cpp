// The kestrin command line: the dispatcher's grammar and usage errors, stop and serve on
// signals, and the character, listing and ESI commands, run as the built program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/cli_pilots.hpp"
#include "core/clock.hpp"
#include "core/scopes.hpp"
#include "core/store.hpp"
#include "fakes/fake_server.hpp"
#include "support/child_process.hpp"
#include "support/dashboard.hpp"
#include "support/home_pilots.hpp"
#include "support/program_recorder.hpp"
#include "support/sanitizers.hpp"
#include "support/slow_refresh.hpp"
#include "support/socket_client.hpp"
#include "support/sso_signer.hpp"
#include "support/test_env.hpp"

namespace kestrin::test {
namespace {

namespace fs = std::filesystem;

// Every unknown command prints this after its first line. sign and keygen also run but are not
// listed in it.
const std::string COMMAND_LIST = "Commands: serve, stop, chars, scopes, jobs, screens, status, login, set, get, sde\n";

// One program home: its own VARNHOLT_HOME, every service at a closed port unless given.
struct Home {
  TempDir dir{"kestrin-cli"};
  // Service name to base address. env() reads it at each run, so a test can fill it after the home
  // is made, as long as that is before the run that needs it.
  std::map<std::string, std::string> services;
  // When false, EVE_CONTACT is taken out of the program's environment, which is how the refusal to
  // call ESI without a contact is reached.
  bool contact = true;

  fs::path data() const { return dir.path() / "data"; }
  fs::path pid_file() const { return data() / "server.pid"; }
  // An empty optional means that the variable is unset for the child, even if the shell running
  // the tests has it. Tests that need more variables copy this map and add to it.
  std::map<std::string, std::optional<std::string>> env() const {
    std::map<std::string, std::optional<std::string>> e = {
        {"VARNHOLT_HOME", dir.path().string()},
        {"VARNHOLT_ENDPOINTS", endpoints_text(services)},
        {"EVE_CONTACT", contact ? std::optional<std::string>("pilot@example.com") : std::nullopt},
    };
    return e;
  }
  // The arguments come without the program's own path, which is put in front here. The result
  // holds standard output, standard error and the exit code, so tests can check that each text
  // went to the right stream.
  ProgramResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), kestrin_bin());
    return run_program(args, env(), "", 60);
  }
};

// The access token is good for an hour, so a command uses it without a refresh. Both tokens carry
// the id, which lets a test tell whose token was sent: pilot 100 sends "access-100".
core::Character pilot(std::int64_t id, std::string name, bool main = false) {
  core::Character c;
  c.character_id = id;
  c.name = std::move(name);
  c.main = main;
  c.refresh_token = "refresh-" + std::to_string(id);
  c.access_token = "access-" + std::to_string(id);
  c.expires_at = core::now_unix_secs() + 3600;
  return c;
}

// ASSERT_EQ needs a function that returns void. When it fails, it leaves this helper only; the
// calling test goes on with the failure recorded.
void write_pilots(const Home& home, const std::vector<core::Character>& pilots) {
  ASSERT_EQ(write_home_pilots(home.dir.path(), pilots), "ok");
}

// ---- The dispatcher's grammar ----

TEST(CliUsage, TableOfCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::string set_usage = "Usage: kestrin set <name> [--account <label>] [--role <key>] [--main]\n";
  const std::string get_usage = "Usage: kestrin get <who> <path> [-p key=value] [--one]\n";
  const std::string sign_usage = "usage: kestrin sign <version> <zip>  (key in KESTRIN_SIGNING_KEY)\n";
  // Exit code 2 means that the command line itself was wrong, 1 that a well-formed command failed,
  // 0 success. On an empty store "@alts" and "main" fail with 1, but "all" is a valid choice of no
  // pilots and prints {} with 0.
  const std::vector<Case> cases = {
      {{"SERVE"}, "", "Unknown command 'SERVE'.\n" + COMMAND_LIST, 2},
      {{"Stop"}, "", "Unknown command 'Stop'.\n" + COMMAND_LIST, 2},
      {{""}, "", "Unknown command ''.\n" + COMMAND_LIST, 2},
      {{"help", "serve"}, "", "Unknown command 'help'.\n" + COMMAND_LIST, 2},
      {{"set"}, "", set_usage, 2},
      {{"set", "ann", "--colour"}, "", "Unknown option '--colour'.\n", 2},
      {{"set", "ann", "--main", "extra"}, "", "Unknown option 'extra'.\n", 2},
      {{"get"}, "", get_usage, 2},
      {{"get", "public"}, "", get_usage, 2},
      {{"get", "public", "/status", "-p"}, "", "-p needs key=value\n", 2},
      {{"get", "public", "/status", "-p", "abc"}, "", "-p needs key=value\n", 2},
      {{"get", "public", "/status", "--param", "a=b", "--param"}, "", "-p needs key=value\n", 2},
      {{"get", "public", "/status", "--pages"}, "", "Unknown option '--pages'.\n", 2},
      {{"sign"}, "", sign_usage, 2},
      {{"sign", "1.0.0"}, "", sign_usage, 2},
      // Commands that take no arguments ignore any.
      {{"scopes", "--verbose"}, core::sso_scopes() + "\n", "", 0},
      {{"stop", "now"}, "Dashboard was not running.\n", "", 0},
      {{"chars", "x"}, "No characters yet. Run `kestrin login`.\n", "", 0},
      // Grammar passes, then the operation fails on the empty store.
      {{"set", "ann", "--account"}, "", "No character matching 'ann'. Run `kestrin chars`.\n", 1},
      {{"get", "main", "/characters/{character_id}/wallet/"}, "", "No main set. Use `kestrin set <name> --main`.\n", 1},
      {{"get", "@alts", "/x"}, "", "No characters on account 'alts'.\n", 1},
      {{"get", "all", "/characters/{character_id}/", "--one"}, "{}\n", "", 0},
  };
  for (const auto& c : cases) {
    // A new home for each case, so no pid file or character file left by one command can change
    // the answer of the next.
    Home home;
    auto r = home.run(c.args);
    // The brackets keep an empty argument visible in a failure message: {""} shows as [].
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "] ";
    EXPECT_EQ(r.out, c.out) << line;
    EXPECT_EQ(r.err, c.err) << line;
    EXPECT_EQ(r.exit_code, c.status) << line;
  }
}

// Something else where the home or the character file should be: its own error, not an empty
// list of pilots or a file said to be empty.
TEST(CliUsage, AHomeThatIsAFileOrACharacterFileThatIsAFolder) {
  Home home;
  const fs::path file_home = home.dir.path() / "home-file";
  write_file(file_home, "notes");
  auto env = home.env();
  env["VARNHOLT_HOME"] = file_home.string();
  // serve gets a port that is free, so a port in use can't be the reason that it fails.
  env["VARNHOLT_PORT"] = std::to_string(test::free_port());
  const std::string why = "can't be reached: " + file_home.string() + " is a file, not a folder";
  auto chars = run_program({kestrin_bin(), "chars"}, env);
  EXPECT_EQ(chars.err, "character file: " + (file_home / "data" / "characters.json").string() + " " + why + "\n");
  EXPECT_EQ(chars.exit_code, 1);
  auto serve = run_program({kestrin_bin(), "serve"}, env);
  EXPECT_EQ(serve.err, "Varnholt server failed: couldn't open the user database " +
                           (file_home / "data" / "kestrin.db").string() + ": it " + why + "\n");
  EXPECT_EQ(serve.exit_code, 1);
  // Neither command replaced or emptied the file standing where the home should be.
  EXPECT_EQ(read_file(file_home), "notes");

  // The second half goes back to the proper home and puts a folder at the character file's own
  // path.
  fs::create_directories(home.data() / "characters.json");
  auto folder = home.run({"chars"});
  EXPECT_EQ(folder.err, "character file: " + (home.data() / "characters.json").string() + " is a folder, not a file\n");
  EXPECT_EQ(folder.exit_code, 1);
}

// The complete output is compared, order included, so a job or screen that is added, renamed or
// moved needs its line changed here too. Screens are printed as address, tab, title.
TEST(CliUsage, JobsAndScreensListTheirTables) {
  Home home;
  auto jobs = home.run({"jobs"});
  EXPECT_EQ(jobs.exit_code, 0);
  EXPECT_EQ(jobs.out,
            "finance-sync\nmining-sync\nflip-scan\nindustry-scan\npi-scan\npi-sync\nlp-scan\nindustry-sync\n"
            "notifier\ntracker\ngank-feed\ngank-sweep\nhaul-scan\nupdate-check\n");
  auto screens = home.run({"screens"});
  EXPECT_EQ(screens.exit_code, 0);
  EXPECT_EQ(screens.out,
            "/\tFleet overview\n/previews\tClient previews\n/access\tEVE access\n/flips\tFlip finder\n"
            "/flips?tab=orders\tMy orders\n/market\tMarket hubs\n/plex\tPLEX invest\n/mining\tMining\n"
            "/industry\tIndustry\n/pi\tPlanets (PI)\n/lp\tLP store\n/finances\tFinances\n/alts\tAlts\n"
            "/clones\tClones\n/missions\tMission helper\n/fittings\tFittings\n/gankers\tGank Watch\n"
            "/routes\tRoutes\n/map\tChain map\n/search\tItem search\n");
}

// No service is given, so the download meets a closed port. Progress and the final verdict both go
// to standard error; the text between them is left open because it depends on how the connection
// failed.
TEST(CliUsage, SdeWithoutNetworkOrStaticData) {
  Home home;
  auto r = home.run({"sde", "now", "--force"});
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Checking the star map…\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nSDE not loaded.\n")) << r.err;
  EXPECT_EQ(r.exit_code, 1);
}

// ---- stop and serve ----

TEST(CliStop, UnreadablePidFilesAreRemoved) {
  // None of these may reach kill(): there 0 means the caller's own process group and -5 means
  // group 5. 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits.
  for (const char* text : {"0", "letters", "", "  \n", "4294967296", "-5"}) {
    Home home;
    write_file(home.pid_file(), text);
    auto r = home.run({"stop"});
    EXPECT_EQ(r.out, "Dashboard was not running.\n") << text;
    EXPECT_EQ(r.exit_code, 0) << text;
    EXPECT_FALSE(fs::exists(home.pid_file())) << text;
  }
}

TEST(CliStop, ForeignProcessIsLeftAlone) {
  // A living process that is not the dashboard, as when a pid is reused after a crash. The number
  // is valid and the process exists, so stop has to look at what program it runs.
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  // The child must never return into the test code; if sleep can't be started, it leaves by _exit,
  // without running the test program's exit handlers.
  if (sleeper == 0) {
    ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait for the exec so the check sees "sleep", not this test program.
  for (int i = 0; i < 200; ++i) {
    auto exe = fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe");
    if (exe.filename() == "sleep") break;
    ::usleep(10'000);
  }
  Home home;
  // The second text has a space before the number and a line end after it. It must still be read
  // as the same pid and give the stale message, not the one for an unreadable file.
  for (const std::string& text : {std::to_string(sleeper), " " + std::to_string(sleeper) + "\r\n"}) {
    write_file(home.pid_file(), text);
    auto r = home.run({"stop"});
    EXPECT_EQ(r.out, "Dashboard was not running (stale pid file removed).\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(home.pid_file()));
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child is still running and its pid once it has
    // ended, so 0 shows that stop left it alive.
    EXPECT_EQ(::waitpid(sleeper, &status, WNOHANG), 0) << "the foreign process was signalled";
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

TEST(CliStop, StopsARunningServe) {
  Home home;
  const int port = free_port();
  auto env = home.env();
  env["VARNHOLT_PORT"] = std::to_string(port);
  SpawnedProgram serve({kestrin_bin(), "serve"}, env);
  // Both lines are read so that the address line is consumed too, but only the first is checked:
  // its text is exactly 34 characters long.
  ASSERT_EQ(serve.read_stdout_lines(2).substr(0, 34), "Open this address in your browser:");
  // Health is awaited before the pid file is read, so that the server is known to be up. The file
  // holds the bare decimal pid with no line end.
  ASSERT_TRUE(wait_for_health(port));
  ASSERT_EQ(read_file(home.pid_file()), std::to_string(serve.pid()));

  const int pid = serve.pid();
  auto r = home.run({"stop"});
  EXPECT_EQ(r.out, "Stopped dashboard (pid " + std::to_string(pid) + ").\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(home.pid_file()));
  // An exit code of 0 shows that the server ended by its own orderly path; a program killed by a
  // signal would be reported as -1.
  EXPECT_EQ(serve.wait_exit(), 0);

  // With the pid file gone, a second stop finds nothing to do and still counts as success, so
  // scripts can call it at any time.
  auto again = home.run({"stop"});
  EXPECT_EQ(again.out, "Dashboard was not running.\n");
  EXPECT_EQ(again.exit_code, 0);
}

TEST(CliServe, EndsInOrderOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    Home home;
    const int port = free_port();
    auto env = home.env();
    env["VARNHOLT_PORT"] = std::to_string(port);
    // With no argument at all the program serves, just as it does with "serve".
    SpawnedProgram serve({kestrin_bin()}, env);
    ASSERT_TRUE(wait_for_health(port));
    ASSERT_TRUE(fs::exists(home.pid_file()));
    ::kill(serve.pid(), sig);
    // Both signals are handled: the server winds down and exits with 0 instead of dying by the
    // signal, and its pid file goes with it.
    EXPECT_EQ(serve.wait_exit(), 0) << sig;
    EXPECT_FALSE(fs::exists(home.pid_file())) << sig;
  }
  // A pid file that a newer server wrote meanwhile is not this server's to remove.
  Home home;
  const int port = free_port();
  auto env = home.env();
  env["VARNHOLT_PORT"] = std::to_string(port);
  SpawnedProgram serve({kestrin_bin(), "serve"}, env);
  ASSERT_TRUE(wait_for_health(port));
  // The server has to compare the file's content with its own pid before removing it. Here the
  // file says 1, so it must stay.
  write_file(home.pid_file(), "1");
  ::kill(serve.pid(), SIGTERM);
  EXPECT_EQ(serve.wait_exit(), 0);
  EXPECT_EQ(read_file(home.pid_file()), "1");
}

// Returns a connected socket that the caller must close, or -1 when nothing accepts on the port;
// on failure the socket is already closed. Address and port go in network byte order.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(CliServe, ARequestUnderWayIsAnsweredBeforeTheEnd) {
  Home home;
  const int port = free_port();
  auto env = home.env();
  env["VARNHOLT_PORT"] = std::to_string(port);
  SpawnedProgram serve({kestrin_bin(), "serve"}, env);
  ASSERT_TRUE(wait_for_health(port));

  // A request whose body has not arrived yet when the signal comes.
  const int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  // The head promises a body of 4 bytes that is held back for now, so the server can't finish the
  // request. "Connection: close" makes the server hang up after its answer, which is what ends the
  // read loop below.
  const std::string head = "POST /ui/nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
  // Without MSG_NOSIGNAL, a send on a connection that the server had dropped would raise SIGPIPE
  // and end the whole test program.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Time for a worker to take the connection and read the head (it then waits for the body).
  ::usleep(200'000);
  ::kill(serve.pid(), SIGTERM);
  // The port closes to new connections first.
  bool refused = false;
  // Up to 200 tries with 5 ms between them, about one second in all. A probe that still gets
  // through is closed at once, so it doesn't stay behind as one more connection for the server to
  // finish.
  for (int i = 0; i < 200 && !refused; ++i) {
    const int probe = connect_loopback(port);
    refused = probe < 0;
    if (probe >= 0) ::close(probe);
    if (!refused) ::usleep(5000);
  }
  EXPECT_TRUE(refused);
  // The body goes out only once new connections are refused, which proves that the old connection
  // outlived the closing of the port.
  ASSERT_EQ(::send(fd, "abcd", 4, MSG_NOSIGNAL), 4);
  std::string reply;
  char buf[4096];
  // Reads until the server closes the connection (0) or an error (-1); one read may return only
  // part of the answer.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // Any status will do, since the path is made up: what counts is that a whole HTTP answer begins,
  // not a dropped connection.
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 ")) << reply;
  EXPECT_EQ(serve.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(home.pid_file()));
}

// A token refresh under way when the server is told to end (SIGTERM, or SIGHUP as a closed
// terminal sends) goes on past the server's drain of requests (SSO answers after 8 s), and what
// SSO answered is saved before the program ends.
TEST(CliServe, ARefreshUnderWayIsSavedBeforeTheEnd) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(sig);
    // A fresh home for each signal, so the second round can't pass on the tokens saved by the
    // first.
    SlowRefreshHome f(std::chrono::seconds(8));
    SpawnedProgram serve({kestrin_bin(), "serve"}, f.env());
    const std::string address = serve.read_stdout_lines(2);
    ASSERT_TRUE(wait_for_health(f.port()));
    std::thread page = f.ask_for_a_page(address);
    // The signal has to arrive while SSO is still holding its answer; sent any earlier, it might
    // end the server before there was a refresh to save.
    ASSERT_TRUE(f.refresh_sent());
    ::kill(serve.pid(), sig);
    // 40 s leaves ample room over the 8 s that SSO takes, so a slow machine doesn't fail the test
    // but a server that hangs does.
    EXPECT_EQ(serve.wait_exit(std::chrono::seconds(40)), 0);
    // A std::thread must be joined before it is destroyed, or the program is terminated. The
    // page's own answer is not checked here, only what was saved.
    page.join();
    f.expect_saved();
  }
}

// `stop` of a server finishing a refresh that SSO answers only after 19 s: it says why the
// server is taking its time, waits for it and reports it stopped; the pid file stays as long as
// the server runs.
TEST(CliStop, WaitsForAServerFinishingATokenRefresh) {
  SlowRefreshHome f(std::chrono::seconds(19));
  SpawnedProgram serve({kestrin_bin(), "serve"}, f.env());
  const std::string address = serve.read_stdout_lines(2);
  ASSERT_TRUE(wait_for_health(f.port()));
  const std::string pid = std::to_string(serve.pid());
  std::thread page = f.ask_for_a_page(address);
  ASSERT_TRUE(f.refresh_sent());

  // Written by the stopper thread and read only after its join, so it needs no lock. It stays
  // empty if the run never returned a result.
  std::optional<ProgramResult> stop;
  // stop blocks until the server has gone, so it runs beside this thread, which meanwhile watches
  // the pid file.
  std::thread stopper([&] { stop = run_program({kestrin_bin(), "stop"}, f.env(), "", 120); });
  // The pid file is looked at until the server has ended.
  const auto pid_file = f.pid_file();
  using Clock = std::chrono::steady_clock;
  auto file_seen = Clock::now();
  std::optional<int> served;
  // 2400 turns of 50 ms make about 120 s, the same figure as the one given to the stop command.
  // The loop normally ends much sooner, when the server does.
  for (int i = 0; i < 2400 && !served; ++i) {
    // The file is looked at before the exit check, so while it exists file_seen is never more than
    // about one turn old.
    if (fs::exists(pid_file)) file_seen = Clock::now();
    // A wait of 0 ms only asks: it gives nothing while the server runs and the exit code once it
    // has ended.
    served = serve.wait_exit(std::chrono::milliseconds(0));
    if (!served) ::usleep(50'000);
  }
  const auto ended = Clock::now();
  stopper.join();
  page.join();
  // An optional that is still empty is not equal to 0, so a server that never ended fails here
  // too.
  EXPECT_EQ(served, 0);
  // The server removes its own file as it exits (which takes a while longer under ThreadSanitizer).
  EXPECT_LT(ended - file_seen, std::chrono::seconds(test::THREAD_SANITIZER ? 3 : 1))
      << "the pid file went while the server still ran";
  ASSERT_TRUE(stop);
  // The explanation comes once, before the final line, and both go to standard output, since a
  // slow stop is not an error.
  EXPECT_EQ(stop->out, "The dashboard (pid " + pid + ") is finishing a token refresh and will end by itself.\n" +
                           "Stopped dashboard (pid " + pid + ").\n");
  EXPECT_EQ(stop->err, "");
  EXPECT_EQ(stop->exit_code, 0);
  EXPECT_FALSE(fs::exists(pid_file));
  f.expect_saved();
}

// Ctrl-C on a command whose refresh is under way (SSO answers after 8 s): the command says so,
// and ends once SSO's answer is saved.
TEST(CliGet, ACtrlCWaitsForTheRefreshUnderWay) {
  SlowRefreshHome f(std::chrono::seconds(8));
  // The program's standard error goes to this file, so it can be read whole after the process has
  // ended.
  const fs::path err = f.home() / "get.err";
  SpawnedProgram get({kestrin_bin(), "get", "main", "/characters/{character_id}/wallet/"}, f.env(), err);
  ASSERT_TRUE(f.refresh_sent());
  ::kill(get.pid(), SIGINT);
  // serve turns a signal into exit code 0, but get still dies by SIGINT after saving, so a calling
  // shell can tell that it was interrupted.
  EXPECT_EQ(get.wait_exit(std::chrono::seconds(40)), -1);  // ended by the signal, as Ctrl-C ends it
  EXPECT_EQ(read_file(err),
            "Finishing a token refresh before closing; press Ctrl-C again to quit now (the pilot may then need to "
            "log in again).\n");
  f.expect_saved();
}

// ---- Pilot selection ----

core::CharacterStore store_of(const std::vector<core::Character>& pilots) {
  // Keyed by id, so the order in which a test lists its pilots doesn't matter, and a second pilot
  // with the same id would replace the first.
  core::CharacterStore store;
  for (const auto& c : pilots) store.characters[c.character_id] = c;
  return store;
}

// Turns a selection or its error into one string, so a single table column can hold both:
// "Ann,Zed" in the order returned, or "error: " and the message.
std::string picked(const std::expected<std::vector<core::Character>, std::string>& r) {
  if (!r) return "error: " + r.error();
  std::string names;
  for (const auto& c : *r) names += (names.empty() ? "" : ",") + c.name;
  return names;
}

TEST(CliPilots, FindAndResolve) {
  // The pilots are made to collide: "100" is Ann's id and also the start of another's name, "Ann"
  // is the start of "Anna Belle", and one account is called MAIN like the keyword main.
  auto ann = pilot(100, "Ann", true);
  auto anna = pilot(200, "Anna Belle");
  anna.account = "MAIN";
  auto num = pilot(300, "100 Guns");
  auto zed = pilot(50, "Zed");
  zed.account = "alts";
  auto store = store_of({ann, anna, num, zed});
  struct Case {
    std::string who;
    std::string want;
  };
  // The keyword "main" counts in lower case only, so "Main" is searched as a name; account labels
  // after @ ignore case, so "@main" finds MAIN. A bare "@" picks the pilots with no account. "all"
  // puts the main pilot first and doesn't follow ids: Zed, with the lowest, comes last.
  const std::vector<Case> cases = {
      {"ann", "Ann"},                                       // exact lower-case match beats the prefix
      {"an", "error: 'an' is ambiguous: Ann, Anna Belle"},  // typed text kept, id order
      {"ANNA", "Anna Belle"},
      {"100", "Ann"},  // an id wins over a name
      {"+100", "Ann"},
      {"100 g", "100 Guns"},
      {"300", "100 Guns"},
      {"301", "error: No character matching '301'. Run `kestrin chars`."},
      {"", "error: '' is ambiguous: Zed, Ann, Anna Belle, 100 Guns"},
      {"main", "Ann"},
      {"Main", "error: No character matching 'Main'. Run `kestrin chars`."},
      {"@main", "Anna Belle"},
      {"@", "Ann,100 Guns"},
      {"@ALTS", "Zed"},
      {"@nobody", "error: No characters on account 'nobody'."},
      {"all", "Ann,100 Guns,Anna Belle,Zed"},
  };
  for (const auto& c : cases) EXPECT_EQ(picked(app::resolve_pilots(store, c.who)), c.want) << c.who;

  // Empty text is the start of every name: ambiguous among the four pilots above, but a clear
  // choice when the store holds just one.
  auto no_main = store_of({anna});
  EXPECT_EQ(picked(app::resolve_pilots(no_main, "main")), "error: No main set. Use `kestrin set <name> --main`.");
  EXPECT_EQ(picked(app::resolve_pilots(no_main, "")), "Anna Belle");
}

TEST(CliPilots, TableOfTokenStates) {
  // The time is passed in and not read from the clock, so the minutes in the table are exact.
  const double now = 1'000'000.0;
  auto main = pilot(1, "Main Pilot", true);
  // Minutes are rounded down: 59 s left shows as 0m, and the 3599 s of Fresh show as 59m, not 60m.
  main.expires_at = now + 59;
  auto relog = pilot(22, "Relog");
  relog.needs_relogin = true;
  // Two hours are left on this token, yet the row must ask for a new login: the relogin flag goes
  // before the expiry time.
  relog.expires_at = now + 7200;
  relog.account = "alts";
  // A name this long takes up all the room of its column. It is not cut, so the id follows with no
  // gap.
  auto old = pilot(333, "A Name That Is Thirty Chars Ok");
  // Expired by one second. This is still shown as ok, because the token can be refreshed at the
  // next use.
  old.expires_at = now - 1;
  auto fresh = pilot(4, "Fresh");
  fresh.expires_at = now + 3599;
  const auto lines = app::format_pilot_table({main, relog, old, fresh}, now);
  const std::vector<std::string> want = {
      "  Character                   ID          Account       Token",
      "* Main Pilot                  1           -             ok (0m left)",
      "  Relog                       22          alts          RELOGIN NEEDED",
      "  A Name That Is Thirty Chars Ok333         -             ok (refreshes on use)",
      "  Fresh                       4           -             ok (59m left)",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(app::format_pilot_table({}, now), std::vector<std::string>{"No characters yet. Run `kestrin login`."});
}

TEST(CliPilots, SetChangesTheStoredPilot) {
  Home home;
  write_pilots(home, {pilot(100, "Ann", true), pilot(200, "Anna Belle")});
  // When an option is repeated the last one wins, so the account becomes "Alts" and "x" is
  // dropped. The name is matched by its start, in any case.
  auto r = home.run({"set", "anna", "--account", "x", "--account", "Alts", "--role", "hauler", "--main"});
  EXPECT_EQ(r.out, "Updated Anna Belle.\n");
  EXPECT_EQ(r.exit_code, 0);
  auto chars = home.run({"chars"});
  EXPECT_EQ(chars.exit_code, 0);
  // The star has moved: Anna Belle has it and Ann's row below begins with blanks, so setting a new
  // main takes the mark from the old one. The hour given by pilot(), less the time the runs take,
  // shows as 59m.
  EXPECT_NE(chars.out.find("\n* Anna Belle                  200         Alts          ok (59m left)\n"),
            std::string::npos)
      << chars.out;
  EXPECT_NE(chars.out.find("\n  Ann                         100         -             ok ("), std::string::npos)
      << chars.out;
  // The listing is meant for a screen, so no access token may appear in it.
  EXPECT_EQ(chars.out.find("access-"), std::string::npos);
  // The table has no column for the role, so the stored file is searched for it.
  EXPECT_NE(read_file(home.data() / "characters.json").find("\"hauler\""), std::string::npos);

  // The grammar is right but the choice of pilot is not, so the exit code is 1 and not 2.
  auto ambiguous = home.run({"set", "an", "--main"});
  EXPECT_EQ(ambiguous.err, "'an' is ambiguous: Ann, Anna Belle\n");
  EXPECT_EQ(ambiguous.exit_code, 1);
}

TEST(CliPilots, ABrokenStoreIsReportedAndKept) {
  Home home;
  write_file(home.data() / "characters.json", "{not json");
  // One command that lists the store, one that changes it and one that only uses it: each must
  // stop at the unreadable file.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"chars"}, {"set", "ann", "--main"}, {"get", "all", "/x"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(r.err.starts_with("character file is not valid JSON")) << args[0] << ": " << r.err;
    EXPECT_EQ(r.exit_code, 1) << args[0];
  }
  // The file may still hold login tokens that someone can rescue by hand, so not even set may
  // write over it.
  EXPECT_EQ(read_file(home.data() / "characters.json"), "{not json");
}

TEST(CliPilots, ASaveOverTheFileSizeLimitIsReportedAndTheFileKept) {
  const fs::path prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit)) GTEST_SKIP() << "no prlimit";
  Home home;
  write_pilots(home, {pilot(100, "Ann", true)});
  const std::string before = read_file(home.data() / "characters.json");
  // The limit lets the program write at most 64 bytes to a file, less than one stored pilot needs.
  // Going past it raises SIGXFSZ, which by default ends a process; the expected message requires
  // the program to survive that and report the failed write.
  auto r = run_program({prlimit.string(), "--fsize=64", "--", kestrin_bin(), "set", "ann", "--account", "Alts"},
                       home.env(), "", 60);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "character file: File too large\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(read_file(home.data() / "characters.json"), before);
  // The half-written temporary file has to be cleaned up as well, or each failed save would leave
  // one behind.
  for (const auto& e : fs::directory_iterator(home.data())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST(CliPilots, LoginWithAHeldCallbackAddressStopsBeforeTheBrowserOpens) {
  // Another program on either loopback address of the callback port would be handed the
  // browser's return: nothing is printed or opened.
  for (const auto address : {Loopback::v4, Loopback::v6}) {
    const char* where = address == Loopback::v4 ? "127.0.0.1" : "[::1]";
    // The port stays taken for as long as held lives, which is the whole turn of the loop. The
    // port number is read from it, so the callback address below points at exactly this port.
    auto held = hold_port_on(address);
    if (!held) GTEST_SKIP() << "no IPv6 loopback on this machine: the [::1] case is not run";
    const std::string port = std::to_string(held->port());
    Home home;
    ProgramRecorder opener(home.dir.path() / "opened");
    auto env = home.env();
    env["EVE_CALLBACK_URL"] = "http://localhost:" + port + "/callback";
    env["VARNHOLT_OPEN_URL"] = opener.program().string();
    auto r = run_program({kestrin_bin(), "login", "--account"}, env, "", 60);
    EXPECT_EQ(r.out, "") << where;
    const std::string said = address == Loopback::v4
                                 ? "Couldn't listen on localhost:" + port + " for the login callback"
                                 : "Couldn't listen on [::1]:" + port + " for the login callback";
    // Only the start is compared, because the reason given after it comes from the system.
    EXPECT_TRUE(r.err.starts_with(said)) << where << ": " << r.err;
    EXPECT_EQ(r.exit_code, 1) << where;
    // The recorder stands in for the browser and notes each start; an empty list shows that login
    // gave up before opening anything.
    EXPECT_TRUE(opener.runs().empty()) << where;
    EXPECT_FALSE(fs::exists(home.data() / "characters.json")) << where;
  }
}

TEST(CliPilots, LoginListensThenPrintsAndOpensTheAddress) {
  // The browser stand-in returns at once with the state of the address it was given: the
  // listener is already there, and the login ends with the fake SSO's refusal.
  FakeServer sso;
  // Refusing the code lets the test go through the full exchange, callback and token request
  // included, without a pilot being stored.
  sso.on("POST", "/v2/oauth/token",
         FakeReply::json(R"({"error":"invalid_grant","error_description":"Invalid authorization code."})", 400));
  Home home;
  home.services = {{"sso", sso.url()}};
  const std::string port = std::to_string(free_port());
  const fs::path answer = home.dir.path() / "answer.txt";
  const fs::path opener = home.dir.path() / "opener.sh";
  // The script cuts the state out of the address in $1: all up to "state=" goes, then all from the
  // next & on. It needs bash for /dev/tcp, and exits if nobody listens yet, so no answer file
  // would appear. The reply is written under another name and then moved, so answer.txt is
  // complete as soon as it exists.
  write_file(opener,
             "#!/bin/bash\nstate=${1##*state=}\nstate=${state%%&*}\nexec 3<>/dev/tcp/127.0.0.1/" + port +
                 " || exit 1\nprintf 'GET /callback?code=the-code&state=%s HTTP/1.1\\r\\nHost: localhost\\r\\n\\r\\n' "
                 "\"$state\" >&3\ncat <&3 > '" +
                 answer.string() + ".tmp' && mv '" + answer.string() + ".tmp' '" + answer.string() + "'\n");
  // The program has to be able to execute it; a newly written file normally has no execute
  // permission.
  fs::permissions(opener, fs::perms::owner_all);
  auto env = home.env();
  env["EVE_CALLBACK_URL"] = "http://localhost:" + port + "/callback";
  env["VARNHOLT_OPEN_URL"] = opener.string();
  auto r = run_program({kestrin_bin(), "login", "--account", "Alts"}, env, "", 60);
  const std::string head = "Opening EVE login. If the browser stays closed, visit:\n";
  // An ASSERT, because the lines below cut the address out of the output by the length of this
  // heading.
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  const std::string url = r.out.substr(head.size());
  EXPECT_TRUE(url.starts_with(sso.url() + "/v2/oauth/authorize?response_type=code&")) << url;
  EXPECT_NE(url.find("code_challenge_method=S256&state="), std::string::npos) << url;
  // The address is the last thing on standard output, on a line of its own, so it can be copied
  // whole.
  EXPECT_TRUE(url.ends_with("\n")) << url;
  EXPECT_EQ(r.err, "EVE SSO rejected the login (400).\n");
  EXPECT_EQ(r.exit_code, 1);
  auto posts = sso.requests("POST", "/v2/oauth/token");
  // The code from the callback is exchanged exactly once, and the refusal is not tried again.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].param("code"), "the-code");
  // The script may still be writing when login has already ended, so the file is given up to 500
  // waits of 10 ms, about 5 s.
  for (int i = 0; i < 500 && !fs::exists(answer); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The browser gets the same sentence as standard error, without the line end: 33 characters,
  // matching Content-Length.
  EXPECT_EQ(read_file(answer),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 33\r\nConnection: "
            "close\r\n\r\nEVE SSO rejected the login (400).");
  EXPECT_FALSE(fs::exists(home.data() / "characters.json"));
}

// ---- sign and keygen ----

TEST(CliRelease, KeygenWritesOnceAndSignNeedsTheKey) {
  Home home;
  const auto key = home.dir.path() / "key.txt";
  auto made = home.run({"keygen", key.string(), "ignored"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  const std::string prefix =
      "Private key written to " + key.string() + ". Keep it secret; never commit it.\nPublic key: ";
  ASSERT_TRUE(made.out.starts_with(prefix)) << made.out;
  // 65 is the public key's 64 characters and the line end.
  EXPECT_EQ(made.out.size(), prefix.size() + 65);
  // The private key is also 64 characters, here with no line end. The text is kept to compare
  // after the second run.
  const std::string first = read_file(key);
  EXPECT_EQ(first.size(), 64u);

  auto again = home.run({"keygen", key.string()});
  EXPECT_EQ(again.err, key.string() + " already exists; not overwriting a key.\n");
  EXPECT_EQ(again.exit_code, 1);
  // Losing this key would mean that nothing more could be signed to match its public key, so the
  // refusal must leave every byte in place.
  EXPECT_EQ(read_file(key), first);

  // The zip exists and the version is well formed, so only the absent key can make sign fail.
  write_file(home.dir.path() / "r.zip", "zip bytes");
  auto env = home.env();
  // Unset explicitly, because the machine running the tests may have a key of its own in its
  // environment.
  env["KESTRIN_SIGNING_KEY"] = std::nullopt;
  auto unsigned_run = run_program({kestrin_bin(), "sign", "1.2.3", (home.dir.path() / "r.zip").string()}, env);
  EXPECT_EQ(unsigned_run.out, "");
  EXPECT_EQ(unsigned_run.err, "KESTRIN_SIGNING_KEY is not set.\n");
  EXPECT_EQ(unsigned_run.exit_code, 1);
}

// ---- status and get against a fake ESI ----

TEST(CliStatus, ReadsTheServerState) {
  struct Case {
    std::string body;
    std::string out, err;
    int exit_code;
  };
  // 18446744073709551615 is 2^64 - 1, too big for a signed 64-bit integer, and gives the default
  // 0. An empty version is printed as it came, not as "unknown". 1.5e3 equals the whole number
  // 1500 but is refused for the way it is written.
  const std::vector<Case> cases = {
      {R"({"players":23456,"server_version":"2817361","start_time":"2026-12-21T11:00:00Z"})",
       "Tranquility: 23456 players online, server version 2817361\n", "", 0},
      // Missing members keep their defaults.
      {R"({"start_time":"2026-12-21T11:00:00Z"})", "Tranquility: 0 players online, server version unknown\n", "", 0},
      {R"({"players":18446744073709551615,"server_version":"x"})", "Tranquility: 0 players online, server version x\n",
       "", 0},
      {R"({"players":-3,"server_version":""})", "Tranquility: -3 players online, server version \n", "", 0},
      // A member of another kind is no answer to print as 0 or "unknown".
      {R"({"players":"many","server_version":7})", "",
       "ESI 200 on /status: the answer's \"players\" is a string, not an integer\n", 1},
      {R"({"players":1.5e3,"server_version":"7"})", "",
       "ESI 200 on /status: the answer's \"players\" is a number with a fraction, not an integer\n", 1},
      {R"({"players":12,"server_version":7})", "",
       "ESI 200 on /status: the answer's \"server_version\" is an integer, not a string\n", 1},
  };
  for (const auto& c : cases) {
    // A new server and home for each body, so that no answer kept from the case before can be
    // used.
    FakeServer esi;
    esi.on("GET", "/status", FakeReply::json(c.body));
    Home home;
    home.services = {{"esi", esi.url()}};
    auto r = home.run({"status", "ignored"});
    EXPECT_EQ(r.out, c.out) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.body;
  }
  FakeServer esi;
  esi.on("GET", "/status", FakeReply::json(R"({"error":"gone"})", 404));
  Home home;
  home.services = {{"esi", esi.url()}};
  auto r = home.run({"status"});
  EXPECT_EQ(r.out, "");
  // Only the start is fixed: status and path. What follows may carry text from the server's
  // answer.
  EXPECT_TRUE(r.err.starts_with("ESI 404 on /status")) << r.err;
  EXPECT_EQ(r.exit_code, 1);

  // ESI is at a closed port here, yet the error names the contact and not the connection, so the
  // contact is checked first.
  Home no_contact;
  no_contact.contact = false;
  auto nc = no_contact.run({"status"});
  EXPECT_EQ(nc.err, "ESI: EVE_CONTACT is unset. Open /access and save a contact email or URL.\n");
  EXPECT_EQ(nc.exit_code, 1);
}

TEST(CliStatus, AnswersThatAreNotJsonAreErrors) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string want;  // the line on standard error
  };
  // Of an HTML page only the heading is quoted, with markup and script left out; cut-off JSON is
  // quoted as it came. The last body is 9 MiB, one over the limit, and is refused for its size
  // before its content matters.
  const std::vector<Case> cases = {
      {"<!DOCTYPE html><html><body><h1>Service Unavailable</h1><script>x()</script></body></html>", "text/html",
       R"(ESI 200 on /status: the answer is not JSON: "Service Unavailable")"},
      {R"({"players":23456,)", "application/json",
       R"(ESI 200 on /status: the answer is not JSON: "{"players":23456,")"},
      {std::string(9 * 1024 * 1024, 'x'), "application/octet-stream",
       "ESI's answer on /status was larger than 8 MiB and was refused"},
  };
  for (const auto& c : cases) {
    FakeServer esi;
    auto reply = FakeReply::text(c.body);
    reply.content_type = c.content_type;
    esi.on("GET", "/status", reply);
    Home home;
    home.services = {{"esi", esi.url()}};
    // status reads particular members and get prints whatever comes, but both must reject a bad
    // answer with the same line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, std::vector<std::string>{"get", "public", "/status"}}) {
      auto r = home.run(args);
      EXPECT_EQ(r.out, "") << args[0] << ": " << c.want;
      EXPECT_EQ(r.err, c.want + "\n") << args[0];
      EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << c.want;
    }
  }
}

TEST(CliGet, PublicPathsPagesAndParameters) {
  FakeServer esi;
  // Each page names itself, so the joined output shows which pages were fetched and in what order.
  esi.handle("GET", "/markets/10000002/orders/", [](const LoggedRequest& req) {
    const std::string page = req.param("page").value_or("1");
    return FakeReply::json("[{\"page\":" + page + "}]").header("X-Pages", "3");
  });
  // The members are out of alphabetical order on purpose: the printed object must have them
  // sorted.
  esi.on("GET", "/status", FakeReply::json(R"({"start_time":"t","players":5,"b":[],"a":{}})"));
  esi.on("GET", "/paged-object/", FakeReply::json(R"({"k":"é\u0001"})").header("X-Pages", "4"));
  esi.on("GET", "/characters/{character_id}/", FakeReply::json("1.5"));
  Home home;
  home.services = {{"esi", esi.url()}};

  // The path may be typed without its leading slash. X-Pages says 3, so the arrays of three
  // requests are joined into one.
  auto all = home.run({"get", "public", "markets/10000002/orders/", "-p", "order_type=sell"});
  EXPECT_EQ(all.out, "[\n  {\n    \"page\": 1\n  },\n  {\n    \"page\": 2\n  },\n  {\n    \"page\": 3\n  }\n]\n");
  EXPECT_EQ(all.exit_code, 0) << all.err;
  auto pages = esi.requests("GET", "/markets/10000002/orders/");
  ASSERT_EQ(pages.size(), 3u);
  // The third request asks for page 3 and still carries order_type, so the parameters go with
  // every page and not just the first.
  EXPECT_EQ(pages[2].param("page"), "3");
  EXPECT_EQ(pages[2].param("order_type"), "sell");

  // The log still holds the three requests above, which would spoil the count and the use of the
  // first entry below.
  esi.clear_log();
  // A parameter is split at its first =, so "a=b=c" is key a with value "b=c". An empty key is
  // accepted, and a key given twice is sent twice, not replaced.
  auto one = home.run(
      {"get", "public", "/markets/10000002/orders/", "--one-page", "-p", "a=b=c", "--param", "=d", "-p", "a=x"});
  EXPECT_EQ(one.out, "[\n  {\n    \"page\": 1\n  }\n]\n");
  ASSERT_EQ(esi.count("GET", "/markets/10000002/orders/"), 1);
  // Searching for "a=b" works whether or not the second = is percent-encoded. The three positions
  // must rise, since parameters keep the order in which they were typed.
  const std::string query = esi.requests()[0].query;
  const auto ab = query.find("a=b"), d = query.find("=d"), ax = query.find("a=x");
  EXPECT_TRUE(ab != std::string::npos && d != std::string::npos && ax != std::string::npos && ab < d && d < ax)
      << query;

  auto status = home.run({"get", "public", "status"});
  EXPECT_EQ(status.out, "{\n  \"a\": {},\n  \"b\": [],\n  \"players\": 5,\n  \"start_time\": \"t\"\n}\n");

  auto object = home.run({"get", "public", "/paged-object/"});
  EXPECT_EQ(object.out, "{\n  \"k\": \"é\\u0001\"\n}\n");
  // Pages can only be joined when they are arrays; an object ends the fetch after one request,
  // although X-Pages says 4.
  EXPECT_EQ(esi.count("GET", "/paged-object/"), 1);

  // No placeholder is filled without a pilot.
  auto braces = home.run({"get", "public", "/characters/{character_id}/"});
  EXPECT_EQ(braces.out, "1.5\n");

  auto missing = home.run({"get", "public", "/nothing/"});
  EXPECT_TRUE(missing.err.starts_with("ESI 404 on /nothing/")) << missing.err;
  EXPECT_EQ(missing.exit_code, 1);
}

TEST(CliGet, PerPilotEntries) {
  // The pilots are written (in a forked child) before the fake's threads start.
  Home home;
  auto relog = pilot(300, "Cid");
  // This pilot can't get a usable token without a new login, which gives the runs below one entry
  // that must fail.
  relog.needs_relogin = true;
  relog.expires_at = 0;
  write_pilots(home, {pilot(100, "Ann", true), pilot(200, "Bob"), relog});
  FakeServer esi;
  esi.on("GET", "/characters/100/wallet/", FakeReply::json("1234.5"));
  esi.on("GET", "/characters/200/wallet/", FakeReply::json("99"));
  esi.on("GET", "/characters/300/wallet/", FakeReply::json("7"));
  home.services = {{"esi", esi.url()}};

  // One pilot: the bare value, sent with the pilot's token.
  auto main = home.run({"get", "main", "/characters/{character_id}/wallet/"});
  EXPECT_EQ(main.out, "1234.5\n");
  EXPECT_EQ(main.exit_code, 0) << main.err;
  ASSERT_EQ(esi.count("GET", "/characters/100/wallet/"), 1);
  EXPECT_EQ(esi.requests("GET", "/characters/100/wallet/")[0].header("Authorization"), "Bearer access-100");

  // None of the three has an account, so "@" picks them all. A pilot's character id can be filled
  // into a path but the corporation id is not, so each entry holds an error instead of a value.
  auto corp = home.run({"get", "@", "/corporations/{corporation_id}/wallets/"});
  // The closing brace is indented by two because the error object sits one level deep in the
  // printed result.
  const std::string corp_error = "{\n    \"error\": \"Put the corporation or alliance id in the path.\"\n  }";
  EXPECT_EQ(corp.out, "");
  EXPECT_EQ(corp.err,
            "{\n  \"Ann\": " + corp_error + ",\n  \"Bob\": " + corp_error + ",\n  \"Cid\": " + corp_error + "\n}\n");
  EXPECT_EQ(corp.exit_code, 1);

  esi.clear_log();
  // With several pilots the result is keyed by name. One failed entry is enough to send all of it,
  // Ann's and Bob's values included, to standard error with exit code 1, which leaves standard
  // output empty.
  auto all = home.run({"get", "all", "/characters/{character_id}/wallet/", "--one"});
  EXPECT_EQ(all.out, "");
  EXPECT_EQ(all.err,
            "{\n  \"Ann\": 1234.5,\n  \"Bob\": 99,\n  \"Cid\": {\n    \"error\": \"Cid's login has expired or was "
            "revoked. Run `kestrin login`.\"\n  }\n}\n");
  EXPECT_EQ(all.exit_code, 1);
  // Only Ann and Bob were asked for. The fake would have answered 7 for Cid, so the missing login
  // is noticed before a request is sent.
  EXPECT_EQ(esi.total(), 2);

  // The same value as in Bob's entry above, now bare and on standard output, because a single
  // pilot was picked and nothing failed.
  auto bob = home.run({"get", "bob", "/characters/{character_id}/wallet/"});
  EXPECT_EQ(bob.out, "99\n");
  EXPECT_EQ(bob.exit_code, 0);
}

}  // namespace
}  // namespace kestrin::test
