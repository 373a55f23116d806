#pragma once
// Test seam: fault injection into the file writers that replace or add a file whole (open,
// write, sync, rename or link).
#include <cerrno>

namespace kestrin::platform {

// While a FileFaultScope lives, the Nth call (from 1, counted in this process since the scope
// began) of its kind made by a whole-file writer (the atomic writers, the write-once writer of
// platform/documents) fails with the errno value `err` (ENOSPC, EIO, EFBIG, EDQUOT...), as the
// system call would. Scopes don't nest; production code never makes one.
enum class FileOp { open, write, sync, rename };  // rename: also the link that puts a file in place
class FileFaultScope {
 public:
  FileFaultScope(FileOp op, int nth, int err);
  ~FileFaultScope();
  FileFaultScope(const FileFaultScope&) = delete;
  FileFaultScope& operator=(const FileFaultScope&) = delete;
  // True once the fault was delivered.
  bool fired() const;
};

// 0, or the errno value the armed fault makes this call fail with.
int file_injected_fault(FileOp op);

}  // namespace kestrin::platform
