#pragma once
// What each program does first, before it starts any thread.
namespace kestrin::core {

// Builds CONFIG (which fills the environment from .env and makes the three EVE access variables
// present, so a later save replaces their values in place instead of moving the environment),
// reads the time zone once and takes the HTTP client's copy of the proxy settings. From then on
// nothing but a save of the access settings changes the environment, and nothing reads it
// without its lock.
void prepare_process();

}  // namespace kestrin::core
