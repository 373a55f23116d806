// Test driver for the main window: runs it on a plan given on the command line and follows
// commands read from standard input, one per line, printing what it sees:
//   wait-load N   wait until N page loads have finished; prints "loaded <uri>"
//   post PATH     post_to_main_window(PATH)
//   js CODE       runs CODE in the page
//   window        prints "window <title> <width>x<height>"
//   windows N     waits (up to 10 s) until N windows are shown; prints "windows <count>"
//   quit          closes the main window as a user would
// Usage: desktop_window_driver PORT TOKEN WEBVIEW_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/desktop/desktop.hpp"
#include "main_window.hpp"

namespace {

std::atomic<int> LOADS{0};
std::mutex OUT_MUTEX;

void say(const std::string& line) {
  std::lock_guard lock(OUT_MUTEX);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GtkWindow* main_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l != nullptr; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && found == nullptr) found = w;
  }
  g_list_free(list);
  return found;
}

WebKitWebView* main_view() {
  GtkWindow* w = main_window();
  if (w == nullptr) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) ++LOADS;
}

// Runs fn on the main thread and waits for it.
template <class F>
void on_main(F fn) {
  struct Job {
    explicit Job(F f) : fn(std::move(f)) {}
    F fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } job(std::move(fn));
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->fn();
        std::lock_guard lock(j->m);
        j->done = true;
        j->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &job);
  std::unique_lock lock(job.m);
  job.cv.wait(lock, [&] { return job.done; });
}

void follow_commands() {
  // The window first.
  for (;;) {
    bool ready = false;
    on_main([&] {
      if (WebKitWebView* v = main_view()) {
        g_signal_connect(v, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        ready = true;
      }
    });
    if (ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("wait-load ", 0) == 0) {
      int n = std::stoi(line.substr(10));
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (LOADS.load() < n && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::string uri;
      on_main([&] {
        if (WebKitWebView* v = main_view()) uri = webkit_web_view_get_uri(v) ? webkit_web_view_get_uri(v) : "";
      });
      say("loaded " + std::to_string(LOADS.load()) + " " + uri);
    } else if (line.rfind("post ", 0) == 0) {
      kestrin::app::post_to_main_window(line.substr(5));
    } else if (line.rfind("js ", 0) == 0) {
      std::string code = line.substr(3);
      on_main([&] {
        if (WebKitWebView* v = main_view()) {
          webkit_web_view_evaluate_javascript(v, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
      });
    } else if (line == "window") {
      on_main([&] {
        GtkWindow* w = main_window();
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        say(std::string("window ") + gtk_window_get_title(w) + " " + std::to_string(width) + "x" +
            std::to_string(height));
      });
    } else if (line.rfind("windows ", 0) == 0) {
      int n = std::stoi(line.substr(8));
      int count = 0;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (;;) {
        on_main([&] {
          count = 0;
          GList* list = gtk_window_list_toplevels();
          for (GList* l = list; l != nullptr; l = l->next) {
            if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++count;
          }
          g_list_free(list);
        });
        if (count >= n || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      say("windows " + std::to_string(count));
    } else if (line == "quit") {
      on_main([&] {
        GdkEvent* ev = gdk_event_new(GDK_DELETE);
        ev->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(main_window()))));
        gtk_main_do_event(ev);
        gdk_event_free(ev);
      });
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: desktop_window_driver PORT TOKEN WEBVIEW_DIR\n");
    return 2;
  }
  kestrin::app::DesktopWindowPlan plan;
  plan.port = std::stoi(argv[1]);
  plan.start_url = kestrin::app::desktop_start_url(plan.port, argv[2]);
  plan.webview_dir = argv[3];
  std::thread(follow_commands).detach();
  auto r = kestrin::app::run_main_window(plan);
  if (!r) {
    say(r.error());
    return 1;
  }
  say("closed " + std::to_string(*r));
  std::fflush(stdout);
  ::_exit(*r);
}
