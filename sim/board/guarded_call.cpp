/*
 * Records the first stop or platform end, jumps to the outermost Run and turns the record into an
 * exception there; from then on Run throws before calling anything.
 */
#include "sim/board/guarded_call.h"

namespace sim {

void ImageCallGuard::Run(const std::function<void()>& call) {
  if (stopped_) ThrowStop();
  ++depth_;
  struct Leave {
    int& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  // Only the outermost Run sets jumpPoint_; a nested setjmp would leave it naming a frame that is
  // gone once that Run returns.
  if (depth_ > 1) {
    call();
    return;
  }
  if (setjmp(jumpPoint_) != 0) {
    depth_ = 1;  // the nested Runs the jump skipped never left; Leave takes the count to 0
    ThrowStop();
  }
  call();
}

void ImageCallGuard::Stop(const std::string& message) {
  if (!stopped_) {
    stopped_ = true;
    stopMessage_ = message;
  }
  JumpOut();
}

void ImageCallGuard::End(const PlatformEnd& end) {
  if (!stopped_) {
    stopped_ = true;
    platformEnd_ = end;
    stopMessage_ = PlatformEndText(end);
  }
  JumpOut();
}

void ImageCallGuard::JumpOut() {
  if (depth_ > 0) std::longjmp(jumpPoint_, 1);
  ThrowStop();
}

void ImageCallGuard::ThrowStop() const {
  // Tested first because End fills stopMessage_ too.
  if (platformEnd_) throw PlatformEnded(*platformEnd_);
  throw WatchdogStop(stopMessage_);
}

}  // namespace sim
