#pragma once

namespace velmora {

// Registers a function run by ExitProcess before the process ends (the logger's flush).
void RegisterExitFlush(void (*flush)());

// Runs the registered flushes and ends the process at once with the status: no static
// destructors, no atexit handlers, safe while other threads still run.
[[noreturn]] void ExitProcess(int status);

}  // namespace velmora
