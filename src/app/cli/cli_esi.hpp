#pragma once
// The ESI commands of kestrin: `get` (any path, without a login or per pilot) and `status`.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "core/esi/esi.hpp"

namespace kestrin::app {

struct GetRequest {
  std::string who;   // "public", "main", "all", "@account" or a pilot's name or id
  std::string path;  // "{character_id}" is filled per pilot
  core::QueryPairs params;
  bool one_page = false;
};

struct GetOutcome {
  bool ok = false;
  std::string text;  // pretty JSON or a plain message; for standard output when ok, else standard error
};

// How a command says what it waits for: once an ESI request has gone on for `after`, `say` gets
// "Waiting for ESI ({path})…" (standard error when empty); at most once per command.
struct WaitNotices {
  std::chrono::milliseconds after{3000};
  std::function<void(const std::string&)> say;
};

GetOutcome get_command(const GetRequest& request, const WaitNotices& notices = {});

// Two spaces per level, keys in byte order, UTF-8 kept; no line break at the end.
std::string pretty_json(const nlohmann::json& value);

// "Tranquility: {} players online, server version {}", or the error text.
std::expected<std::string, std::string> status_command(const WaitNotices& notices = {});
// The line for a /status answer.
std::string status_line(const nlohmann::json& status);

}  // namespace kestrin::app
