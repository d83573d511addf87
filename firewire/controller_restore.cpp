#include "firewire/controller_restore.h"

#include "firewire/guid_record.h"
#include "foundation/boot_script.h"
#include "foundation/driver_tables.h"
#include "foundation/hw_access.h"
#include "platform/guids.h"

UINT16 ControllerLoadWords[kControllerLoadWordCount] = {
    0x0000,  // 0: GUID record bytes 2 (high) and 3 (low)
    0x0000,  // 1: GUID record bytes 0 (high) and 1 (low)
    0x0000,  // 2: GUID record bytes 6 (high) and 7 (low)
    0x0000,  // 3: GUID record bytes 4 (high) and 5 (low)
    0x0404, 0x5532, 0x00F8, 0x02A2, 0x00A1, 0x6340, FIREWIRE_BOARD_VENDOR_ID, 0x3403, 0xDF03,
    0xB240, 0x2000, 0x7300, 0x103C, 0x0008, 0x0000,
};

namespace {

constexpr UINT16 BigEndianPair(UINT8 High, UINT8 Low) {
  return static_cast<UINT16>((High << 8) | Low);
}

// PCI Express enhanced configuration window.
constexpr UINT32 kPcieConfigBase = 0xE0000000;

constexpr UINT32 PcieConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  return kPcieConfigBase + (Bus << 20) + (Device << 15) + (Function << 12) + Offset;
}

constexpr UINT32 kPciIdOffset = 0x00;
constexpr UINT32 kPciClassOffset = 0x0A;  // sub-class (low byte), base class (high byte)
constexpr UINT32 kPciHeaderTypeOffset = 0x0E;
constexpr UINT32 kBridgeBusNumbersOffset = 0x18;
constexpr UINT16 kPciToPciBridgeClass = 0x0604;
constexpr UINT8 kMultiFunctionBit = 0x80;
constexpr UINT32 kAbsentFunction = 0xFFFFFFFF;

// The general-purpose port whose secondary bus holds the controller, as device 0, function 0.
constexpr UINT32 kPortSecondaryBusAddress = PcieConfigAddress(0, 0x15, 2, 0x19);  // 0xE00AA019

// Controller registers restored at resume, in the order they are recorded.
struct ControllerBaseRegister {
  UINT8 Offset;
  AccessWidth Width;
};
constexpr ControllerBaseRegister kControllerBaseRegisters[] = {
    {0x10, kWidth32},  // BAR 0
    {0x14, kWidth32},  // BAR 1
    {0x18, kWidth32},  // BAR 2
    {0x1C, kWidth32},  // BAR 3
    {0x20, kWidth32},  // BAR 4
    {0x30, kWidth32},  // expansion ROM base
    {0x24, kWidth32},  // BAR 5
    {0x04, kWidth16},  // command, last: decoding resumes once the bases are back
};

UINT32 ReadConfig32(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  UINT32 value = 0;
  MemRead(PcieConfigAddress(Bus, Device, Function, Offset), kWidth32, &value);
  return value;
}

UINT16 ReadConfig16(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  UINT16 value = 0;
  MemRead(PcieConfigAddress(Bus, Device, Function, Offset), kWidth16, &value);
  return value;
}

UINT8 ReadConfig8(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset) {
  UINT8 value = 0;
  MemRead(PcieConfigAddress(Bus, Device, Function, Offset), kWidth8, &value);
  return value;
}

void RecordBridgeRegisters(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge,
                           UINT8 Bus, UINT8 Device, UINT8 Function) {
  for (const BridgeRestoreRegister& row : BridgeRestoreRegisters) {
    UINT64 address = BootScriptPciAddress(Bus, Device, Function, row.Offset);
    UINT32 value = 0;
    RootBridge->Pci.Read(RootBridge, static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(row.Width), address, 1, &value);
    BootScriptPciWrite(BootScript, row.Width, address, &value);
  }
}

}  // namespace

void FillControllerGuidWords() {
  const UINT8* guid = ActiveGuidRecord.Guid;
  ControllerLoadWords[0] = BigEndianPair(guid[2], guid[3]);
  ControllerLoadWords[1] = BigEndianPair(guid[0], guid[1]);
  ControllerLoadWords[2] = BigEndianPair(guid[6], guid[7]);
  ControllerLoadWords[3] = BigEndianPair(guid[4], guid[5]);
}

EfiStatus RecordBridgePath(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge,
                           UINT8 Bus, UINT8 TargetBus) {
  for (UINT8 device = 0; device < 32; ++device) {
    if (ReadConfig32(Bus, device, 0, kPciIdOffset) == kAbsentFunction) continue;
    bool multiFunction = (ReadConfig8(Bus, device, 0, kPciHeaderTypeOffset) & kMultiFunctionBit) != 0;
    UINT8 functionCount = multiFunction ? 8 : 1;
    for (UINT8 function = 0; function < functionCount; ++function) {
      if (ReadConfig16(Bus, device, function, kPciClassOffset) != kPciToPciBridgeClass) continue;
      UINT32 busNumbers = ReadConfig32(Bus, device, function, kBridgeBusNumbersOffset) & 0xFFFFFF;
      UINT8 secondary = static_cast<UINT8>(busNumbers >> 8);
      UINT8 subordinate = static_cast<UINT8>(busNumbers >> 16);
      if (busNumbers == 0 || secondary > TargetBus || subordinate < TargetBus) continue;
      // A bridge whose secondary bus is not above its own bus is malformed: following it would
      // lead the walk back to a bus it is already examining. It is treated as off the path, so
      // every step of the walk goes to a higher bus and the walk always ends.
      if (secondary <= Bus) continue;
      RecordBridgeRegisters(BootScript, RootBridge, Bus, device, function);
      if (secondary != subordinate) RecordBridgePath(BootScript, RootBridge, secondary, TargetBus);
      return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

void EFIAPI RecordControllerRestore(EFI_EVENT Event, void*) {
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* bootScript = nullptr;
  // Without the service nothing can be recorded; the event stays open so that a later
  // ready-to-boot signal tries again.
  if (EfiError(gDriverTables.BootServices->LocateProtocol(&kBootScriptSaveProtocolGuid, nullptr,
                                                          reinterpret_cast<void**>(&bootScript)))) {
    return;
  }

  UINT8 controllerBus = 0;
  MemRead(kPortSecondaryBusAddress, kWidth8, &controllerBus);
  UINT32 base = PcieConfigAddress(controllerBus, 0, 0, 0);

  for (const ControllerBaseRegister& row : kControllerBaseRegisters) {
    UINT32 value = 0;
    MemRead(base + row.Offset, row.Width, &value);
    BootScriptMemWrite(bootScript, row.Width, base + row.Offset, &value);
  }

  FillControllerGuidWords();
  for (UINT32 i = 0; i < kControllerLoadWordCount; ++i) {
    UINT32 value = ControllerLoadValue(i, ControllerLoadWords[i]);
    BootScriptMemWrite(bootScript, EfiBootScriptWidthUint32, base + kLoadWordRegister, &value);
  }

  UINT8 control = 0;
  MemRead(base + kLoadControlRegister, kWidth8, &control);
  UINT8 startLoad = control | kLoadStartBit;
  BootScriptMemWrite(bootScript, EfiBootScriptWidthUint8, base + kLoadControlRegister, &startLoad);
  BootScriptMemPoll(bootScript, EfiBootScriptWidthUint8, base + kLoadControlRegister, kLoadDoneBit, kLoadDoneBit);
  UINT8 endLoad = control & static_cast<UINT8>(~kLoadStartBit);
  BootScriptMemWrite(bootScript, EfiBootScriptWidthUint8, base + kLoadControlRegister, &endLoad);

  // Recorded once per boot: later ready-to-boot signals must not append the entries again.
  gDriverTables.BootServices->CloseEvent(Event);
}
