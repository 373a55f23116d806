// The preview thread under load: 3 and 10 game clients of 1920 x 1080 on a 1920 x 1080 private
// X server (Xvfb), previews in the strip layout at the default width. Measures the preview
// thread's refresh rate (frames per second) and the CPU it costs: the thread itself
// (getrusage of this process, whose other threads sleep) and the X server, which does the
// scaling.
#include <benchmark/benchmark.h>

#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/game/client_windows.hpp"
#include "app/previews/preview_thread.hpp"
#include "app/previews/previews.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace kestrin;

double process_cpu_secs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double other_cpu_secs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 2));
  std::string field;
  double ut = 0, st = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) ut = std::stod(field);
    if (i == 15) st = std::stod(field);
  }
  return (ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Result {
  double fps = 0, thread_cpu = 0, server_cpu = 0;
};
std::map<int, Result> RESULTS;

void BM_Previews(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  std::string why;
  auto xvfb = test::Xvfb::start(why, "1920x1080x24");
  if (!xvfb) {
    state.SkipWithError(why.c_str());
    return;
  }
  test::ScopedEnv display_env("DISPLAY", xvfb->display());
  (void)app::store_preview_settings(app::Settings{});
  Display* x = XOpenDisplay(xvfb->display().c_str());
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; ++i) {
    std::vector<std::string> argv = {"C:\\EVE\\bin64\\exefile.exe", "600"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, args.data(), environ);
    pids.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < clients; ++i) {
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1920, 1080, 0, 0, 0x102030 + i * 0x100);
    std::string title = "EVE - Pilot " + std::to_string(i);
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    long p = pids[i];
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&p), 1);
    XMapWindow(x, w);
  }
  XSync(x, False);
  std::jthread thread([d = xvfb->display()](std::stop_token stop) { app::run_previews_thread(d, stop); });
  // Let the previews come up.
  for (int i = 0; i < 200 && app::PREVIEW_CLIENT_STATE.copy().size() < static_cast<std::size_t>(clients); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Result r;
  for (auto _ : state) {
    const double secs = 3.0;
    auto frames0 = app::PREVIEW_FRAMES.load();
    double cpu0 = process_cpu_secs();
    double srv0 = other_cpu_secs(xvfb->pid());
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.fps = (app::PREVIEW_FRAMES.load() - frames0) / wall;
    r.thread_cpu = 100.0 * (process_cpu_secs() - cpu0) / wall;
    r.server_cpu = 100.0 * (other_cpu_secs(xvfb->pid()) - srv0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["fps"] = r.fps;
  state.counters["thread_cpu_pct"] = r.thread_cpu;
  state.counters["xserver_cpu_pct"] = r.server_cpu;
  RESULTS[clients] = r;
  thread.request_stop();
  thread.join();
  XCloseDisplay(x);
  for (auto pid : pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_Previews)->Arg(3)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  test::TempDir home;
  test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, r] : RESULTS) {
    std::printf("figure previews_%d_clients_fps %.1f fps\n", n, r.fps);
    std::printf("figure previews_%d_clients_thread_cpu %.1f %%\n", n, r.thread_cpu);
    std::printf("figure previews_%d_clients_xserver_cpu %.1f %%\n", n, r.server_cpu);
  }
  return 0;
}
