// The preview thread under load: 3 and 10 game clients of 1920 x 1080 on a 1920 x 1080 private
// X server (Xvfb), previews in the strip layout at the default width. With clients that draw
// nothing, the thread should paint nothing; with one client that draws all the time, its tile
// should still follow at the frame cap while the other tiles stay as they are. Measures the
// frames per second, the tiles painted per second and the CPU it costs: the preview thread
// itself and the X server, which does the scaling.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/desktop/client_windows.hpp"
#include "app/previews/preview_thread.hpp"
#include "app/previews/previews.hpp"
#include "support/test_env.hpp"
#include "support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using namespace kestrin;

// CPU seconds of a task from /proc/<path>/schedstat (nanoseconds on the CPU), else from the
// clock ticks of /proc/<path>/stat.
double task_cpu_secs(const std::string& path) {
  std::ifstream sched("/proc/" + path + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  std::ifstream f("/proc/" + path + "/stat");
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

double preview_thread_cpu_secs() { return task_cpu_secs("self/task/" + std::to_string(app::PREVIEW_THREAD_ID.load())); }

std::map<std::string, std::uint64_t> tile_paints() { return app::PREVIEW_TILE_PAINTS.copy(); }

struct Result {
  double fps = 0, changing_tile_fps = 0, other_tiles_fps = 0, thread_cpu = 0, server_cpu = 0;
};
std::map<std::pair<int, bool>, Result> RESULTS;

// Args: client count, whether the first client draws all the time.
void BM_Previews(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool changing = state.range(1) != 0;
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
  std::vector<Window> windows;
  for (int i = 0; i < clients; ++i) {
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1920, 1080, 0, 0, 0x102030 + i * 0x100);
    std::string title = "EVE - Pilot " + std::to_string(i);
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    long p = pids[i];
    XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&p), 1);
    XMapWindow(x, w);
    windows.push_back(w);
  }
  XSync(x, False);
  // The changing client: the whole window in a new colour about 60 times a second.
  std::jthread drawer;
  if (changing) {
    drawer = std::jthread([d = xvfb->display(), w = windows.front()](std::stop_token stop) {
      Display* dx = XOpenDisplay(d.c_str());
      if (!dx) return;
      GC gc = XCreateGC(dx, w, 0, nullptr);
      for (unsigned long n = 0; !stop.stop_requested(); ++n) {
        XSetForeground(dx, gc, (n * 0x050301) & 0xffffff);
        XFillRectangle(dx, w, gc, 0, 0, 1920, 1080);
        XSync(dx, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
      }
      XFreeGC(dx, gc);
      XCloseDisplay(dx);
    });
  }
  std::jthread thread([d = xvfb->display()](std::stop_token stop) { app::run_previews_thread(d, stop); });
  // Let the previews come up.
  for (int i = 0; i < 200 && app::PREVIEW_CLIENT_STATE.copy().size() < static_cast<std::size_t>(clients); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::string changing_label = "Pilot 0";
  Result r;
  for (auto _ : state) {
    const double secs = 6.0;
    auto frames0 = app::PREVIEW_FRAMES.load();
    auto paints0 = tile_paints();
    double cpu0 = preview_thread_cpu_secs();
    double srv0 = task_cpu_secs(std::to_string(xvfb->pid()));
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(secs));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.fps = static_cast<double>(app::PREVIEW_FRAMES.load() - frames0) / wall;
    r.thread_cpu = 100.0 * (preview_thread_cpu_secs() - cpu0) / wall;
    r.server_cpu = 100.0 * (task_cpu_secs(std::to_string(xvfb->pid())) - srv0) / wall;
    std::uint64_t changing_paints = 0, other_paints = 0;
    for (const auto& [label, n] : tile_paints()) {
      const std::uint64_t d = n - (paints0.contains(label) ? paints0[label] : 0);
      (changing && label == changing_label ? changing_paints : other_paints) += d;
    }
    r.changing_tile_fps = static_cast<double>(changing_paints) / wall;
    r.other_tiles_fps = static_cast<double>(other_paints) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["fps"] = r.fps;
  state.counters["thread_cpu_pct"] = r.thread_cpu;
  state.counters["xserver_cpu_pct"] = r.server_cpu;
  RESULTS[{clients, changing}] = r;
  thread.request_stop();
  thread.join();
  drawer = {};
  XCloseDisplay(x);
  for (auto pid : pids) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_Previews)
    ->Args({3, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  test::TempDir home;
  test::ScopedEnv home_env("VARNHOLT_HOME", home.path().string());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, r] : RESULTS) {
    const auto [n, changing] = key;
    if (!changing) {
      std::printf("figure previews_%d_idle_fps %.1f fps\n", n, r.fps);
      std::printf("figure previews_%d_idle_tile_paints %.1f per s\n", n, r.other_tiles_fps);
      std::printf("figure previews_%d_idle_thread_cpu %.2f %%\n", n, r.thread_cpu);
      std::printf("figure previews_%d_idle_xserver_cpu %.2f %%\n", n, r.server_cpu);
    } else {
      std::printf("figure previews_changing_fps %.1f fps\n", r.changing_tile_fps);
      std::printf("figure previews_changing_other_tile_paints %.1f per s\n", r.other_tiles_fps);
      std::printf("figure previews_changing_thread_cpu %.2f %%\n", r.thread_cpu);
      std::printf("figure previews_changing_xserver_cpu %.2f %%\n", r.server_cpu);
    }
  }
  return 0;
}
