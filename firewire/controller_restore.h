// The 1394 controller's load words and the S3 resume-script entries that bring the bridges above
// the controller and the controller itself back to their boot-time state.
#pragma once

#include "platform/boot_script_save.h"
#include "platform/pci.h"

// Word 10 of the load words: the board maker's PCI vendor identifier, a board setting. Build with
// -DFIREWIRE_BOARD_VENDOR_ID=0xNNNN to set it for a board.
#ifndef FIREWIRE_BOARD_VENDOR_ID
#define FIREWIRE_BOARD_VENDOR_ID 0x0000
#endif

constexpr UINT32 kControllerLoadWordCount = 19;

// Configuration registers of the controller's load interface.
constexpr UINT32 kLoadWordRegister = 0x58;     // 32-bit writes of (index << 16) | word
constexpr UINT32 kLoadControlRegister = 0x5F;  // 8-bit: bit 0 starts a load, bit 1 reports done
constexpr UINT8 kLoadStartBit = 0x01;
constexpr UINT8 kLoadDoneBit = 0x02;

// Nineteen words delivered to register 0x58 in increasing index; words 0-3 carry the GUID and are
// refilled from ActiveGuidRecord before every use.
extern UINT16 ControllerLoadWords[kControllerLoadWordCount];

// Words 0-3 from ActiveGuidRecord: record bytes 0-3 read big-endian give word 1 (high half) and
// word 0 (low half); bytes 4-7 give word 3 and word 2.
void FillControllerGuidWords();

// The 32-bit value written to register 0x58 for word Index.
constexpr UINT32 ControllerLoadValue(UINT32 Index, UINT16 Word) {
  return (Index << 16) | Word;
}

// One register of a PCI-to-PCI bridge header that the resume script restores.
struct BridgeRestoreRegister {
  UINT8 Offset;
  EFI_BOOT_SCRIPT_WIDTH Width;
};

// Bus numbers before the windows, the command register last, so decoding is enabled only once
// the bridge forwards the right ranges again.
inline constexpr BridgeRestoreRegister BridgeRestoreRegisters[] = {
    {0x18, EfiBootScriptWidthUint32},  // primary, secondary, subordinate bus; secondary latency
    {0x1C, EfiBootScriptWidthUint16},  // I/O base and limit
    {0x20, EfiBootScriptWidthUint32},  // memory base and limit
    {0x24, EfiBootScriptWidthUint32},  // prefetchable memory base and limit
    {0x3E, EfiBootScriptWidthUint8},   // bridge control, low byte
    {0x04, EfiBootScriptWidthUint16},  // command
};

// Records, root first, the registers of every bridge between Bus and TargetBus.
EfiStatus RecordBridgePath(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* BootScript, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* RootBridge,
                           UINT8 Bus, UINT8 TargetBus);

// Ready-to-boot notify function: records the controller's base registers, the load words and the
// load handshake as memory-mapped writes, then closes its event.
void EFIAPI RecordControllerRestore(EFI_EVENT Event, void* Context);
