// boardsim oprom --class C: boot the images, then, where the firmware's option-ROM dispatcher
// would (after the controllers are connected, before ready-to-boot), ask OpromPolicyProtocol
// whether a PCI device of base class C may run its option ROM; then finish the boot.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/guids.h"
#include "platform/pci.h"
#include "setup_support/oprom_policy.h"
#include "sim/firmware/text.h"
#include "tools/boardsim/command_registry.h"
#include "tools/boardsim/session.h"

namespace boardsim {
namespace {

// The device asked about: a PCI function that is only a configuration space holding its class
// code. Pci.Read serves any width and count inside the 256 bytes; everything else is
// unsupported, as the policy uses nothing else.
struct CandidateDevice {
  EFI_PCI_IO_PROTOCOL protocol{};
  uint8_t config[256] = {};

  explicit CandidateDevice(uint8_t baseClass) {
    protocol.Pci.Read = PciRead;
    protocol.Pci.Write = PciWrite;
    config[0x0B] = baseClass;
  }
  static EfiStatus EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                  UINT32 Offset, UINTN Count, void* Buffer) {
    auto* self = reinterpret_cast<CandidateDevice*>(This);
    if (Width > EfiPciIoWidthUint64 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    size_t bytes = (size_t{1} << Width) * Count;
    if (Offset > sizeof(self->config) || bytes > sizeof(self->config) - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Buffer, self->config + Offset, bytes);
    return EFI_SUCCESS;
  }
  static EfiStatus EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN,
                                   void*) {
    return EFI_UNSUPPORTED;
  }
};

const BoardsimCommand kOprom{
    "oprom", "Boot, then ask the option-ROM policy about a PCI device of a given base class",
    [](CLI::App& command) {
      auto classText = std::make_shared<std::string>();
      command.add_option("--class", *classText, "PCI base class code, e.g. 0x02 network, 0x01 mass storage")
          ->required();
      return [classText](Session& session) {
        uint8_t baseClass = static_cast<uint8_t>(ParseNumberArgument("--class", *classText, 0xFF));
        return session.Run([&] {
          sim::Board& board = session.board();
          board.DispatchImages();
          board.ConnectControllers();

          nlohmann::json json = {{"class", sim::Hex(baseClass, 2)}};
          std::string text = "Option ROM of a class " + sim::Hex(baseClass, 2) + " device: ";
          void* interface = nullptr;
          if (EfiError(board.firmware().protocols().LocateProtocol(kOpromPolicyProtocolGuid,
                                                                  nullptr, &interface))) {
            json["answer"] = nullptr;
            json["status"] = nullptr;
            text += "no answer (OpromPolicyProtocol is not installed)\n";
          } else {
            auto* policy = static_cast<OpromPolicyProtocol*>(interface);
            CandidateDevice device(baseClass);
            EfiStatus status = EFI_SUCCESS;
            const auto& history = board.firmware().protocols().history();
            size_t historyBefore = history.size();
            board.RunPhase("dxe", [&] {
              auto scope = board.firmware().RunningImage("OptionRomDispatcher");
              status = policy->CheckOpRom(policy, &device.protocol, 0);
            });
            // Whether the watchers were asked tells a refusal by Setup (final, no notification)
            // from a veto by a watcher.
            bool notified = std::any_of(history.begin() + historyBefore, history.end(),
                                        [](const sim::ProtocolEvent& event) {
                                          return event.kind == sim::ProtocolEvent::Kind::Installed &&
                                                 sim::SameGuid(event.guid, kOpromLaunchNotifyGuid);
                                        });
            std::string answer = status == EFI_SUCCESS ? "may run" : "must not run";
            json["answer"] = answer;
            json["status"] = sim::EfiStatusName(status);
            json["launch_notification"] = notified;
            const char* reason = notified                ? "launch notification sent"
                                 : status == EFI_SUCCESS ? "no launch notification sent"
                                                         : "refused by Setup, no launch notification sent";
            text += answer + " (" + sim::EfiStatusName(status) + "; " + reason + ")\n";
          }
          board.SignalReadyToBoot();
          board.HandOffToOs();
          session.AddSection({"oprom", json, text});
        });
      };
    },
    70};

}  // namespace
}  // namespace boardsim
