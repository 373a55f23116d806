// Test driver for the main window: runs it on a plan given on the command line and follows
// commands read from standard input, one per line, printing what it sees:
//   wait-load N   wait until N page loads have finished; prints "loaded <uri>"
//   post PATH     post_to_main_window(PATH)
//   js CODE       runs CODE in the page
//   window        prints "window <title> <width>x<height>"
//   geometry      prints "geometry <x> <y> <width> <height>": the window with its frame, on the screen
//   snapshot FILE saves what the view shows as a PNG; prints "snapshot <width>x<height>"
//   contrast SEL  prints "contrast <ratio>": the contrast of the text drawn in the left half of the
//                 element SEL against the colour most of that half shows (its background), as
//                 the view draws it
//   windows N     waits (up to 10 s) until N windows are shown; prints "windows <count>"
//   quit          closes the main window as a user would
// Usage: desktop_window_driver PORT TOKEN WEBVIEW_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Starts work on the main thread that ends, maybe later, by calling done once with a text;
// waits (up to 20 s) for that text.
using Done = std::function<void(std::string)>;
std::string wait_on_main(std::function<void(Done)> start) {
  struct Result {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> text;
  };
  auto result = std::make_shared<Result>();
  on_main([&] {
    start([result](std::string text) {
      std::lock_guard lock(result->m);
      if (!result->text) result->text = std::move(text);
      result->cv.notify_all();
    });
  });
  std::unique_lock lock(result->m);
  result->cv.wait_for(lock, std::chrono::seconds(20), [&] { return result->text.has_value(); });
  return result->text.value_or("timed out");
}

// What the view shows now, as an image (nothing, with why, when it can't be taken).
void snapshot(std::function<void(cairo_surface_t*, std::string)> then) {
  auto* held = new std::function<void(cairo_surface_t*, std::string)>(std::move(then));
  webkit_web_view_get_snapshot(
      main_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(cairo_surface_t*, std::string)>> then(
            static_cast<std::function<void(cairo_surface_t*, std::string)>*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &error);
        std::string why = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        (*then)(surface, why);
        if (surface != nullptr) cairo_surface_destroy(surface);
      },
      held);
}

// Runs a script in the page and hands on its value as text.
void evaluate(const std::string& code, Done then) {
  auto* held = new Done(std::move(then));
  webkit_web_view_evaluate_javascript(
      main_view(), code.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Done> then(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
        std::string text;
        if (value != nullptr) {
          char* s = jsc_value_to_string(value);
          text = s != nullptr ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        (*then)(text);
      },
      held);
}

// The WCAG relative luminance of a pixel of a cairo ARGB32 image.
double luminance(std::uint32_t pixel) {
  auto linear = [](std::uint32_t c) {
    const double v = static_cast<double>(c & 0xffu) / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(pixel >> 16) + 0.7152 * linear(pixel >> 8) + 0.0722 * linear(pixel);
}

std::string text_contrast(const std::string& selector) {
  const std::string code = "(() => { const r = document.querySelector(" + std::string("'") + selector +
                           "').getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round)"
                           ".join(' '); })()";
  return wait_on_main([code](Done done) {
    evaluate(code, [done](std::string rect) {
      int x = 0, y = 0, w = 0, h = 0;
      if (std::sscanf(rect.c_str(), "%d %d %d %d", &x, &y, &w, &h) != 4 || w < 16 || h < 12) {
        return done("no element (" + rect + ")");
      }
      snapshot([=](cairo_surface_t* surface, std::string why) {
        if (surface == nullptr) return done("failed " + why);
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const int sw = cairo_image_surface_get_width(surface), sh = cairo_image_surface_get_height(surface);
        // Inside the border, and left of where a drop-down draws its arrow.
        std::map<std::uint32_t, int> counts;
        std::vector<std::uint32_t> pixels;
        for (int py = std::max(0, y + 3); py < std::min(sh, y + h - 3); ++py) {
          for (int px = std::max(0, x + 3); px < std::min(sw, x + w / 2); ++px) {
            std::uint32_t p = 0;
            std::memcpy(&p, data + py * stride + px * 4, 4);
            p &= 0xffffffu;
            pixels.push_back(p);
            ++counts[p];
          }
        }
        if (pixels.empty()) return done("nothing drawn");
        const auto most = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const double background = luminance(most->first);
        double text = background;
        for (auto p : pixels) {
          if (std::abs(luminance(p) - background) > std::abs(text - background)) text = luminance(p);
        }
        char out[32];
        std::snprintf(out, sizeof out, "%.2f",
                      (std::max(text, background) + 0.05) / (std::min(text, background) + 0.05));
        done(out);
      });
    });
  });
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
    } else if (line == "geometry") {
      on_main([&] {
        GdkRectangle frame{};
        if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(main_window()))) gdk_window_get_frame_extents(gw, &frame);
        say("geometry " + std::to_string(frame.x) + " " + std::to_string(frame.y) + " " + std::to_string(frame.width) +
            " " + std::to_string(frame.height));
      });
    } else if (line.rfind("snapshot ", 0) == 0) {
      const std::string file = line.substr(9);
      say("snapshot " + wait_on_main([file](Done done) {
            snapshot([file, done](cairo_surface_t* surface, std::string error) {
              if (!surface) return done("failed " + error);
              cairo_surface_write_to_png(surface, file.c_str());
              done(std::to_string(cairo_image_surface_get_width(surface)) + "x" +
                   std::to_string(cairo_image_surface_get_height(surface)));
            });
          }));
    } else if (line.rfind("contrast ", 0) == 0) {
      say("contrast " + text_contrast(line.substr(9)));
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
