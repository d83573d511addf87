// AhciSmm: publishes the AHCI command service record in the SMM configuration table and
// implements its three operations over the port engine (ahci_engine.h).
#pragma once

#include "platform/ahci_smm_service.h"
#include "platform/system_table.h"

// The service record, in the SMRAM copy's data.
extern AhciSmmService gAhciSmmService;

// SMM-side initialisation (LoadSmmDriver's SmmInit).
EfiStatus AhciSmmInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

EfiStatus EFIAPI AhciStartPort(AhciSmmService* This, UINT8 Port);
EfiStatus EFIAPI AhciExecuteDataCommand(AhciSmmService* This, AhciCommand* Command, UINT8 Port, UINT8 PmPort,
                                        UINT32 DeviceType, UINT8 WriteFlag);
EfiStatus EFIAPI AhciExecuteNonDataCommand(AhciSmmService* This, AhciCommand* Command, UINT8 Port, UINT8 PmPort,
                                           UINT32 DeviceType);

// Where the service's buffers lie inside their two pool blocks.
UINT32 ReceivedFisIn(UINT32 BlockA);
UINT32 CommandListIn(UINT32 BlockB);
UINT32 CommandTableIn(UINT32 BlockB);

// Addresses of the SATA controller 00:11.0 in the enhanced configuration window.
inline constexpr UINT32 kSataSubClassAddress = 0xE008800A;
inline constexpr UINT32 kSataBar5Address = 0xE0088024;
