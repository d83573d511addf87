// The AHCI command service that AhciSmm publishes for other SMM code: the service record, found
// by its GUID in the SMM configuration table, and the caller's command. Both are packed,
// little-endian layouts whose offsets are fixed.
#pragma once

#include "platform/uefi_types.h"

inline constexpr EFI_GUID kAhciSmmServiceGuid = {
    0xB2FA5764, 0x3B6E, 0x43D3, {0x91, 0xDF, 0x87, 0xD1, 0x5A, 0x3E, 0x56, 0x68}};

#pragma pack(push, 1)

// One command as the caller gives it; each field names the Register H2D FIS byte it fills.
struct AhciCommand {
  UINT64 Buffer;          // data buffer; the PRD entries carry its low 32 bits
  UINT32 ByteCount;       // bytes to move; ExecuteDataCommand writes back the bytes moved
  UINT8 Features;         // FIS byte 3
  UINT8 FeaturesExp;      // FIS byte 11
  UINT16 SectorCount;     // FIS bytes 12 (low) and 13 (high)
  UINT8 LbaLow;           // FIS byte 4
  UINT8 LbaLowExp;        // FIS byte 8
  UINT8 LbaMid;           // FIS byte 5
  UINT8 LbaMidExp;        // FIS byte 9
  UINT8 LbaHigh;          // FIS byte 6
  UINT8 LbaHighExp;       // FIS byte 10
  UINT8 Device;           // FIS byte 7
  UINT8 Command;          // FIS byte 2
  UINT8 Control;          // FIS byte 15
  UINT8 AtapiPacket[16];  // the command table's ATAPI command area
};

struct AhciSmmService;

using AHCI_START_PORT = EfiStatus(EFIAPI*)(AhciSmmService* This, UINT8 Port);
using AHCI_EXECUTE_DATA_COMMAND = EfiStatus(EFIAPI*)(AhciSmmService* This, AhciCommand* Command, UINT8 Port,
                                                     UINT8 PmPort, UINT32 DeviceType, UINT8 WriteFlag);
using AHCI_EXECUTE_NON_DATA_COMMAND = EfiStatus(EFIAPI*)(AhciSmmService* This, AhciCommand* Command, UINT8 Port,
                                                         UINT8 PmPort, UINT32 DeviceType);

struct AhciSmmService {
  UINT64 AhciBase;      // HBA register base (ABAR), 0 until the first StartPort
  UINT32 CommandTable;  // 128-byte aligned
  UINT32 CommandList;   // 1 KiB aligned; slot 0 only
  UINT32 ReceivedFis;   // 256-byte aligned, 256 bytes
  UINT8 Port;           // of the current operation
  UINT8 PmPort;         // port-multiplier port; 0xFF = attached directly
  UINT16 Reserved1;
  UINT32 DeviceType;  // 1 = ATAPI
  UINT32 Reserved2;
  AHCI_START_PORT StartPort;
  AHCI_EXECUTE_DATA_COMMAND ExecuteDataCommand;
  AHCI_EXECUTE_NON_DATA_COMMAND ExecuteNonDataCommand;
};

#pragma pack(pop)

inline constexpr UINT8 kAhciDirectPort = 0xFF;
inline constexpr UINT32 kAhciDeviceTypeAtapi = 1;

static_assert(offsetof(AhciCommand, Buffer) == 0x00);
static_assert(offsetof(AhciCommand, ByteCount) == 0x08);
static_assert(offsetof(AhciCommand, Features) == 0x0C);
static_assert(offsetof(AhciCommand, FeaturesExp) == 0x0D);
static_assert(offsetof(AhciCommand, SectorCount) == 0x0E);
static_assert(offsetof(AhciCommand, LbaLow) == 0x10);
static_assert(offsetof(AhciCommand, LbaLowExp) == 0x11);
static_assert(offsetof(AhciCommand, LbaMid) == 0x12);
static_assert(offsetof(AhciCommand, LbaMidExp) == 0x13);
static_assert(offsetof(AhciCommand, LbaHigh) == 0x14);
static_assert(offsetof(AhciCommand, LbaHighExp) == 0x15);
static_assert(offsetof(AhciCommand, Device) == 0x16);
static_assert(offsetof(AhciCommand, Command) == 0x17);
static_assert(offsetof(AhciCommand, Control) == 0x18);
static_assert(offsetof(AhciCommand, AtapiPacket) == 0x19);
static_assert(sizeof(AhciCommand) == 41);

static_assert(offsetof(AhciSmmService, AhciBase) == 0x00);
static_assert(offsetof(AhciSmmService, CommandTable) == 0x08);
static_assert(offsetof(AhciSmmService, CommandList) == 0x0C);
static_assert(offsetof(AhciSmmService, ReceivedFis) == 0x10);
static_assert(offsetof(AhciSmmService, Port) == 0x14);
static_assert(offsetof(AhciSmmService, PmPort) == 0x15);
static_assert(offsetof(AhciSmmService, Reserved1) == 0x16);
static_assert(offsetof(AhciSmmService, DeviceType) == 0x18);
static_assert(offsetof(AhciSmmService, Reserved2) == 0x1C);
static_assert(offsetof(AhciSmmService, StartPort) == 0x20);
static_assert(offsetof(AhciSmmService, ExecuteDataCommand) == 0x28);
static_assert(offsetof(AhciSmmService, ExecuteNonDataCommand) == 0x30);
static_assert(sizeof(AhciSmmService) == 56);
