// boardsim boot: cold boot of the board, every image, ready-to-boot and hand-off to the OS.
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

const BoardsimCommand kBoot{
    "boot", "Cold boot: every DXE and SMM image, ready-to-boot, hand-off to the OS",
    [](CommandLine&) { return [](Session& session) { return session.Run([&] { session.Boot(); }); }; }, 10};

}  // namespace
}  // namespace boardsim
