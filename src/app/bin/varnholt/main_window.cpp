#include "main_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>

#include "platform/private_files.hpp"
#include "platform/x11.hpp"

namespace kestrin::app {

namespace {

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int port = 8770;
};
MainWindow MAIN;

void bring_to_front(GtkWindow* window) {
  gtk_window_deiconify(window);
  guint32 stamp = GDK_CURRENT_TIME;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) stamp = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(window, stamp);
}

// A path from another thread: open it and bring the window to the front. An empty path is a
// later start asking for the window: it also returns from maximised to its normal size.
gboolean on_user_event(gpointer data) {
  std::string* path = static_cast<std::string*>(data);
  if (MAIN.window != nullptr) {
    if (path->empty()) {
      gtk_window_unmaximize(MAIN.window);
    } else if (MAIN.view != nullptr) {
      std::string url = "http://127.0.0.1:" + std::to_string(MAIN.port) + *path;
      webkit_web_view_load_uri(MAIN.view, url.c_str());
    }
    bring_to_front(MAIN.window);
  }
  delete path;
  return G_SOURCE_REMOVE;
}

void on_child_ready(WebKitWebView*, gpointer window) { gtk_widget_show_all(GTK_WIDGET(window)); }
void on_child_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A request for a new window: external addresses go to the browser (and no window opens);
// the dashboard's own get a window of the view's own.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && is_external_url(uri)) {
    open_external_url(uri);
    return nullptr;
  }
  GtkWidget* child = webkit_web_view_new_with_related_view(view);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Varnholt");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), child);
  g_signal_connect(child, "ready-to-show", G_CALLBACK(on_child_ready), window);
  g_signal_connect(child, "close", G_CALLBACK(on_child_close), window);
  return child;
}

// Ends the event loop with every window hidden: the program may still be finishing a token
// refresh before it exits, and shows no window that no longer answers meanwhile.
void end_event_loop() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) gtk_widget_hide(GTK_WIDGET(w->data));
  g_list_free(windows);
  gtk_main_quit();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  end_event_loop();
  return TRUE;
}

// The window opens 1440 x 900, or smaller where the work area of its screen (the monitor less
// panels and docks) holds less, with room left for the frame the window manager draws around
// it; in the middle of that work area. The screen is the one under the pointer, the one GTK
// centres on.
constexpr int WINDOW_W = 1440;
constexpr int WINDOW_H = 900;
constexpr int FRAME_W = 16;
constexpr int FRAME_H = 48;

void fit_to_work_area(GtkWindow* window) {
  int width = WINDOW_W;
  int height = WINDOW_H;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  if (display != nullptr) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int px = 0, py = 0;
    if (pointer != nullptr) {
      gdk_device_get_position(pointer, nullptr, &px, &py);
      monitor = gdk_display_get_monitor_at_point(display, px, py);
    }
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // (On a screen too small for the frame's room, half of it.)
    width = std::min(WINDOW_W, std::max(area.width - FRAME_W, area.width / 2));
    height = std::min(WINDOW_H, std::max(area.height - FRAME_H, area.height / 2));
  }
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

gboolean on_close_request(gpointer) {
  end_event_loop();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::expected<int, std::string> run_main_window(const DesktopWindowPlan& plan) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("window: can't open the display"));
  // GTK installed its X error handler; ours goes on top and passes GTK's errors on to it.
  platform::x11_install_error_handler();

  MAIN.port = plan.port;
  set_main_window_proxy([](std::string path) { g_idle_add(on_user_event, new std::string(std::move(path))); });

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected(std::string("window: GTK couldn't create it"));
  gtk_window_set_title(GTK_WINDOW(window), "Varnholt");
  fit_to_work_area(GTK_WINDOW(window));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

  platform::make_private_dir(plan.webview_dir);
  const std::string data_dir = plan.webview_dir.string();
  const std::string cache_dir = (plan.webview_dir / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = data != nullptr ? webkit_web_context_new_with_website_data_manager(data) : nullptr;
  if (context == nullptr) return std::unexpected(std::string("webview: WebKit couldn't create its context"));
  const std::string cookies = (plan.webview_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (view == nullptr) return std::unexpected(std::string("webview: WebKit couldn't create the view"));
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);

  MAIN.window = GTK_WINDOW(window);
  MAIN.view = WEBKIT_WEB_VIEW(view);
  webkit_web_view_load_uri(MAIN.view, plan.start_url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  gdk_display_flush(gdk_display_get_default());  // the hidden windows go from the screen now
  return 0;
}

void close_main_window() { g_idle_add(on_close_request, nullptr); }

}  // namespace kestrin::app
