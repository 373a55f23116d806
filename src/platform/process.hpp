#pragma once
// Facts about other processes, read from /proc.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::platform {

// The process's argument vector (/proc/<pid>/cmdline); nothing when the process is gone or
// can't be read. A program under Wine shows its Windows path as the first argument.
std::optional<std::vector<std::string>> process_command_line(std::uint32_t pid);
// The kernel's short process name (/proc/<pid>/comm, at most 15 bytes), without the line end.
std::optional<std::string> process_comm(std::uint32_t pid);
// The ids of the processes /proc lists now, in ascending order.
std::vector<std::uint32_t> list_process_ids();

}  // namespace kestrin::platform
