/*
 * Turns grabbed key combinations into local HTTP commands. The start function opens the X
 * connection, grabs the table's rows and gives one thread the key source to wait on; that thread
 * passes each press to a detached thread, which posts the command and shows the reply as a toast.
 * The destructor has to end the wait for presses before it can join.
 */
#include "app/desktop/hotkeys.hpp"

#include <nlohmann/json.hpp>

#include "app/desktop/toast.hpp"
#include "core/answer_json.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "platform/x11.hpp"

namespace kestrin::app {

std::string hotkey_body(std::string_view command) {
  // The commands are the fixed identifiers of HOTKEYS and need no escaping.
  return std::string("{\"command\":\"") + std::string(command) + "\"}";
}

void post_hotkey_command(std::string_view command, const HotkeyTarget& target) {
  try {
    const std::string address = "127.0.0.1:" + std::to_string(target.port);
    core::HttpRequest req;
    req.method = "POST";
    req.url = "http://" + address + "/hotkey";
    req.headers = {{"Origin", "http://" + address},
                   {"X-Kestrin-Token", target.token},
                   {"Content-Type", "application/json"},
                   {"Connection", "close"}};
    req.body = hotkey_body(command);
    req.connect_timeout = std::chrono::milliseconds(500);
    req.timeout = std::chrono::milliseconds(8'500);
    req.no_proxy = true;
    auto res = core::http_send(req);
    if (!res) return;
    auto json = core::parse_answer_json(*res).value_or(nullptr);
    if (!json.is_object()) return;
    auto it = json.find("message");
    if (it == json.end() || !it->is_string()) return;
    show_toast("Trade ticket", it->get<std::string>());
  } catch (...) {
    // A press never takes the program down.
  }
}

std::unique_ptr<HotkeyListener> HotkeyListener::start(HotkeyTarget target) {
  if (!platform::x11_display_named()) {
    core::log_info("kestrin", "hotkeys: no X11 display (DISPLAY is not set), global hotkeys are off");
    return nullptr;
  }
  auto keys = platform::X11Hotkeys::open();
  if (!keys) {
    core::log_info("kestrin", "hotkeys: {}, global hotkeys are off", keys.error());
    return nullptr;
  }
  std::unique_ptr<HotkeyListener> l(new HotkeyListener());
  l->keys_ = std::move(*keys);
  for (std::size_t i = 0; i < HOTKEYS.size(); ++i) {
    // Ids are one more than the table index: row 0 (ticket.next) is grabbed as id 1, and the
    // thread takes the 1 off again. A refused grab only leaves its id out of registered_.
    int id = static_cast<int>(i) + 1;
    if (l->keys_->grab(id, HOTKEYS[i].keysym)) l->registered_.push_back(id);
  }
  // The thread holds a bare pointer, so keys_ has to outlive it; the destructor joins before the
  // members go.
  platform::X11Hotkeys* keys_raw = l->keys_.get();
  l->thread_ = std::thread([keys_raw, target = std::move(target)] {
    try {
      while (auto id = keys_raw->next_press()) {
        if (*id < 1 || *id > static_cast<int>(HOTKEYS.size())) continue;
        std::string_view command = HOTKEYS[static_cast<std::size_t>(*id - 1)].command;
        try {
          // The post can block for seconds, so it runs apart from the loop. The command views a
          // constant literal and target is copied, so the detached thread needs nothing of the
          // listener.
          std::thread([command, target] { post_hotkey_command(command, target); }).detach();
        } catch (...) {
          // No thread for this press: it is dropped.
        }
      }
    } catch (...) {
    }
  });
  return l;
}

HotkeyListener::~HotkeyListener() {
  if (keys_) keys_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrin::app
