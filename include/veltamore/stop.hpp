// Long operations ask, between reads and between directory entries, whether
// they should stop. What that means is up to whoever runs them: for a call
// from Python the boundary runs the interpreter's signal handlers (a handler
// that raises, as the one for Ctrl-C does, stops the call, and its exception
// is the call's); a worker of one of the command's jobs checks the job's
// flag, and the command's main thread the flag that stop signals set.
#pragma once

namespace veltamore {

// Asks the calling thread's check; false when none is installed.
[[nodiscard]] bool stop_requested();

// Installs a check for the calling thread for as long as it lives, and puts
// back the one before.
class StopCheck {
 public:
  using Check = bool (*)(void* context);

  StopCheck(Check check, void* context);
  StopCheck(StopCheck const&) = delete;
  StopCheck& operator=(StopCheck const&) = delete;
  ~StopCheck();

 private:
  Check previous_check_;
  void* previous_context_;
};

}  // namespace veltamore
