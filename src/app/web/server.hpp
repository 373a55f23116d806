#pragma once
// The dashboard server: its start and orderly stop, and the pid file of the running server.
#include <expected>
#include <string>

namespace kestrin::app {

// Writes the process id into data/server.pid (temporary file, then rename).
std::expected<void, std::string> write_pid_file();

// Deletes data/server.pid when it names this process (a newer server's file stays).
void remove_own_pid_file();

// The server start: token, bind 127.0.0.1:dashboard_port(), server.pid, the background work,
// the listening log line, the router, then serving. Returns an error text, or nothing once
// stop_dashboard ended it.
std::expected<void, std::string> serve_dashboard();

// Ends a running (or starting) serve_dashboard: the port is closed to new connections, requests
// under way finish, the job loops end, and serve_dashboard returns. The program removes its
// server.pid (remove_own_pid_file) once it has finished its token refreshes, as it exits.
// Callable from any thread, not from a signal handler.
void stop_dashboard();

}  // namespace kestrin::app
