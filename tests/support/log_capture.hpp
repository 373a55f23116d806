#pragma once
// Captures the records logged in its scope ("LEVEL target: message", one per entry).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace kestrin::test {

class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  std::vector<std::string> lines() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace kestrin::test
