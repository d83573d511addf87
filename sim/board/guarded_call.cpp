#include "sim/board/guarded_call.h"

namespace sim {

void ImageCallGuard::Run(const std::function<void()>& call) {
  if (stopped_) throw WatchdogStop(stopMessage_);
  ++depth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  if (depth_ > 1) {
    call();
    return;
  }
  if (setjmp(jumpPoint_) != 0) {
    depth_ = 1;  // the nested Runs the jump skipped never left; Leave takes the count to 0
    throw WatchdogStop(stopMessage_);
  }
  call();
}

void ImageCallGuard::Stop(const std::string& message) {
  if (!stopped_) {
    stopped_ = true;
    stopMessage_ = message;
  }
  if (depth_ > 0) std::longjmp(jumpPoint_, 1);
  throw WatchdogStop(stopMessage_);
}

}  // namespace sim
