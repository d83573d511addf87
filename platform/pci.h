// PCI I/O and PCI root-bridge I/O protocols.
#pragma once

#include "platform/uefi_types.h"

// Declares two ways to reach PCI devices. EFI_PCI_IO_PROTOCOL belongs to one device function:
// configuration accesses take an offset in its own configuration space, and memory and I/O
// accesses an offset in one of its BARs. EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL stands for a whole root
// bridge, so its caller supplies the full address. GetLocation leads from the first to the second,
// since it gives the bus, device and function that such an address needs.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
};

struct EFI_PCI_IO_PROTOCOL;

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  // Count is in items of Width: EfiPciIoWidthUint32 with a Count of 2 fills 8 bytes of Buffer.
  EfiStatus(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                          UINTN Count, void* Buffer);
  EfiStatus(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex, UINT64 Offset,
                           UINTN Count, void* Buffer);
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EfiStatus(EFIAPI* Read)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                          void* Buffer);
  EfiStatus(EFIAPI* Write)(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                           void* Buffer);
};

struct EFI_PCI_IO_PROTOCOL {
  // Slots typed void* hold their place in the table, which keeps the later offsets right; to call
  // one, give it its real signature without changing its position.
  void* PollMem;
  void* PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  EfiStatus(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber, UINTN* DeviceNumber,
                                 UINTN* FunctionNumber);
  void* Attributes;
  void* GetBarAttributes;
  void* SetBarAttributes;
  UINT64 RomSize;
  void* RomImage;
};
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Mem) == 16);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Io) == 32);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 48);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 144);
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 160);

// Same numbers as EFI_PCI_IO_PROTOCOL_WIDTH but a separate type, so passing one for the other
// needs a cast.
enum EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH : UINT32 {
  EfiPciWidthUint8 = 0,
  EfiPciWidthUint16 = 1,
  EfiPciWidthUint32 = 2,
  EfiPciWidthUint64 = 3,
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

// For configuration space, bus 0, device 0x1F, function 2, register 0x10 gives the Address
// 0x001F0210. The register has the low 8 bits, so a larger offset would spill into the function
// field.
struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  // Address for configuration space: bus << 24 | device << 16 | function << 8 | register.
  EfiStatus(EFIAPI* Read)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                          UINT64 Address, UINTN Count, void* Buffer);
  EfiStatus(EFIAPI* Write)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL* This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                           UINT64 Address, UINTN Count, void* Buffer);
};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  void* PollMem;
  void* PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  void* GetAttributes;
  void* SetAttributes;
  void* Configuration;
  UINT32 SegmentNumber;
};
// ParentHandle comes first here, so offsets differ from those of EFI_PCI_IO_PROTOCOL: Mem is at
// 24, not 16.
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Pci) == 56);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);
static_assert(sizeof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL) == 152);
