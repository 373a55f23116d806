#include "platform/file_fault.hpp"

#include <atomic>
#include <mutex>

namespace kestrin::platform {
namespace {

// The armed fault; `armed` keeps the normal path to one relaxed load.
std::atomic<bool> FILE_FAULT_ARMED{false};
struct FileFaultState {
  std::mutex mutex;
  FileOp op = FileOp::open;
  int nth = 0;
  int err = 0;
  int seen = 0;
  bool fired = false;
};
FileFaultState& file_fault_state() {
  static FileFaultState state;
  return state;
}

}  // namespace

int file_injected_fault(FileOp op) {
  if (!FILE_FAULT_ARMED.load(std::memory_order_relaxed)) return 0;
  auto& f = file_fault_state();
  std::lock_guard lock(f.mutex);
  if (f.fired || f.op != op || ++f.seen != f.nth) return 0;
  f.fired = true;
  return f.err;
}

FileFaultScope::FileFaultScope(FileOp op, int nth, int err) {
  auto& f = file_fault_state();
  std::lock_guard lock(f.mutex);
  f.op = op;
  f.nth = nth;
  f.err = err;
  f.seen = 0;
  f.fired = false;
  FILE_FAULT_ARMED.store(true);
}
FileFaultScope::~FileFaultScope() { FILE_FAULT_ARMED.store(false); }
bool FileFaultScope::fired() const {
  auto& f = file_fault_state();
  std::lock_guard lock(f.mutex);
  return f.fired;
}

}  // namespace kestrin::platform
