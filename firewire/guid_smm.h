// FirewireGuidSmm: software SMI 0x8A lets an operating-system tool read and replace the 1394 GUID
// record kept in the variable MYGUID. The request travels in the register images that the
// processor saved on SMI entry; results go back in the same images.
#pragma once

#include "platform/framework_smm.h"

constexpr UINTN kGuidSwSmiValue = 0x8A;

// Function codes, compared against the whole 32-bit ESI image.
constexpr UINT32 kGuidReadFunction = 0xA010;
constexpr UINT32 kGuidWriteFunction = 0xA011;
// Progress code of a request whose function code is neither of the above.
constexpr UINT8 kGuidUnknownFunctionPostCode = 0x44;

// SMM-side initialisation given to LoadSmmDriver: registers GuidSmiHandler for software SMI 0x8A.
EfiStatus FirewireGuidSmmInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Software-SMI handler; both arguments are ignored.
void EFIAPI GuidSmiHandler(EFI_HANDLE DispatchHandle, EFI_SMM_SW_DISPATCH_CONTEXT* DispatchContext);

extern "C" EfiStatus EFIAPI FirewireGuidSmmEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
