// Calls into image code that a watchdog stop or the platform's own end (a reset, a power-off)
// can abandon.
//
// Images are PE code: a C++ exception cannot unwind through their frames. When the bus's
// watchdog fires somewhere below an image (image -> host bus -> device model -> watchdog), the
// stop hook calls ImageCallGuard::Stop, which longjmps back to the outermost Run and makes it
// throw WatchdogStop from simulator code, where unwinding is safe. A reset or power-off that a
// device model carries out comes back the same way through End, as PlatformEnded (the class the
// bus's own hook throws when no board is there, so one catch serves both): the firmware loop that waits for the reset
// to take the machine down never returns, as on the board. Nested Runs (an image calls a service that calls back into
// image code) share the outermost jump point: a stop ends the whole run. Simulator frames skipped by the jump run no
// destructors, so after a stop the board only reports; it runs nothing more.
#pragma once

#include <csetjmp>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/bus/platform_end.h"

namespace sim {

class WatchdogStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // the message starts with "watchdog:"
};

class ImageCallGuard {
 public:
  // Runs `call`; throws WatchdogStop when Stop, PlatformEnded when End was called during it or
  // before.
  void Run(const std::function<void()>& call);
  // Ends the current run. Inside Run they jump back to the outermost Run; outside they throw.
  [[noreturn]] void Stop(const std::string& message);
  [[noreturn]] void End(const PlatformEnd& end);

  bool stopped() const { return stopped_; }
  const std::string& stopMessage() const { return stopMessage_; }
  // How the platform ended the run, when it did (then stopped() holds too).
  const std::optional<PlatformEnd>& platformEnd() const { return platformEnd_; }

 private:
  [[noreturn]] void JumpOut();
  [[noreturn]] void ThrowStop() const;

  std::jmp_buf jumpPoint_;
  int depth_ = 0;
  bool stopped_ = false;
  std::string stopMessage_;
  std::optional<PlatformEnd> platformEnd_;
};

}  // namespace sim
