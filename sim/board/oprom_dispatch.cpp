#include "sim/board/oprom_dispatch.h"

#include <algorithm>
#include <cstring>

#include "platform/guids.h"
#include "platform/oprom_policy.h"
#include "sim/cpu/efi_call.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint32_t kBaseClassOffset = 0x0B;

// The device asked about: a PCI function that is only a configuration space holding its class
// code. Pci.Read serves any width and count inside the 256 bytes; everything else is
// unsupported, as the policy uses nothing else.
struct CandidateDevice {
  EFI_PCI_IO_PROTOCOL protocol{};
  uint8_t config[256] = {};

  explicit CandidateDevice(uint8_t baseClass) {
    protocol.Pci.Read = PciRead;
    protocol.Pci.Write = PciWrite;
    config[kBaseClassOffset] = baseClass;
  }
  static EfiStatus EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, void* Buffer) {
    auto* self = reinterpret_cast<CandidateDevice*>(This);
    if (Width > EfiPciIoWidthUint64 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    size_t bytes = (size_t{1} << Width) * Count;
    if (Offset > sizeof(self->config) || bytes > sizeof(self->config) - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    std::memcpy(Buffer, self->config + Offset, bytes);
    return EFI_SUCCESS;
  }
  static EfiStatus EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT32, UINTN, void*) {
    return EFI_UNSUPPORTED;
  }
};

}  // namespace

OpromAnswer AskOpromPolicy(Board& board, uint8_t baseClass) {
  OpromAnswer answer;
  void* interface = nullptr;
  if (EfiError(board.firmware().protocols().LocateProtocol(kOpromPolicyProtocolGuid, nullptr, &interface))) {
    return answer;
  }
  answer.policyInstalled = true;
  auto* policy = static_cast<OpromPolicyProtocol*>(interface);
  CandidateDevice device(baseClass);
  const auto& history = board.firmware().protocols().history();
  const size_t historyBefore = history.size();
  board.RunPhase("dxe", [&] {
    auto scope = board.firmware().RunningImage("OptionRomDispatcher");
    answer.status = CallEfiapi(policy->CheckOpRom, policy, &device.protocol, 0);
  });
  // Whether the watchers were asked tells a refusal by Setup (final, no notification) from a
  // veto by a watcher.
  answer.launchNotified = std::any_of(history.begin() + historyBefore, history.end(), [](const ProtocolEvent& event) {
    return event.kind == ProtocolEvent::Kind::Installed && SameGuid(event.guid, kOpromLaunchNotifyGuid);
  });
  return answer;
}

OpromAnswer BootAskingOpromPolicy(Board& board, uint8_t baseClass) {
  board.DispatchImages();
  board.ConnectControllers();
  const OpromAnswer answer = AskOpromPolicy(board, baseClass);
  board.SignalReadyToBoot();
  board.HandOffToOs();
  return answer;
}

}  // namespace sim
