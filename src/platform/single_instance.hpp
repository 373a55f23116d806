#pragma once
// One running instance per user: an exclusive lock on a file in the home folder, and a Unix
// socket beside it on which a later start asks the running instance to raise its window.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrin::platform {

// Held by the running instance for its whole life. Closing it (the destructor) releases the
// lock and stops the listener; a process that ends releases the lock with it.
class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The function run (on the listener thread) whenever a later start asks to be raised.
  // Until one is set such requests are answered and otherwise ignored.
  void set_raise_handler(std::function<void()> handler);

  const std::filesystem::path& lock_path() const { return lock_path_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  friend struct InstanceLockAccess;
  friend std::expected<struct InstanceClaim, std::string> claim_single_instance(const std::filesystem::path&);
  InstanceLock() = default;
  void listen_loop();
  void handle_peer(int fd);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  std::mutex mutex_;
  std::function<void()> handler_;
  std::thread listener_;
};

struct InstanceClaim {
  // Set when this process is the running instance; empty when another one already runs.
  std::unique_ptr<InstanceLock> lock;
  // For a later start: whether the running instance took the raise request.
  bool raise_sent = false;
};

// Takes the lock "varnholt.lock" in folder (created when missing). When another process holds
// it, sends that process a raise request over "varnholt.sock" in the same folder and returns a
// claim without a lock. An error text (the failing call and the system's reason) when the lock
// file can't be opened or locked for another reason. A raise socket that can't be set up is no
// error: the lock still holds, later starts just raise nothing.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& folder);

}  // namespace kestrin::platform
