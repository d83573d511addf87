// Calls into image code that a watchdog stop can abandon.
//
// Images are PE code: a C++ exception cannot unwind through their frames. When the bus's
// watchdog fires somewhere below an image (image -> host bus -> device model -> watchdog), the
// stop hook calls ImageCallGuard::Stop, which longjmps back to the outermost Run and makes it
// throw WatchdogStop from simulator code, where unwinding is safe. Nested Runs (an image calls a
// service that calls back into image code) share the outermost jump point: a stop ends the whole
// run. Simulator frames skipped by the jump run no destructors, so after a stop the board only
// reports; it runs nothing more.
#pragma once

#include <csetjmp>
#include <functional>
#include <stdexcept>
#include <string>

namespace sim {

class WatchdogStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // the message starts with "watchdog:"
};

class ImageCallGuard {
 public:
  // Runs `call`; throws WatchdogStop when Stop was called during it.
  void Run(const std::function<void()>& call);
  // Ends the current run. Inside Run it jumps back to the outermost Run; outside it throws.
  [[noreturn]] void Stop(const std::string& message);

  bool stopped() const { return stopped_; }
  const std::string& stopMessage() const { return stopMessage_; }

 private:
  std::jmp_buf jumpPoint_;
  int depth_ = 0;
  bool stopped_ = false;
  std::string stopMessage_;
};

}  // namespace sim
