// The platform protocols the board's firmware provides: the two CMOS access instances and the
// boot-script save protocol.
#include "platform/guids.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/service_call.h"

namespace sim {

namespace {

// The boot-time instance goes with the boot services at hand-off; the SMM one lives on.
ServiceKind KindOf(const std::string& instance) {
  // An empty name, meaning an unknown instance, counts as Boot.
  return instance == "SmmCmosAccess" ? ServiceKind::Smm : ServiceKind::Boot;
}

// One function serves both CMOS instances and tells them apart by the address in This.
EfiStatus EFIAPI ReadToken(CmosAccessProtocol* This, UINT16 token, UINT8* value) {
  // Looked up before the CallScope is built, because both the logged service name and the service
  // kind depend on it.
  std::string instance = Firmware::Current().CmosInstanceName(This);
  CallScope call((instance.empty() ? "CmosAccess" : instance) + std::string(".ReadToken"), KindOf(instance));
  call.Arg("token", token);
  // Refusal comes before argument checks, so a refused call with a null value pointer returns the
  // refusal status and not EFI_INVALID_PARAMETER.
  if (auto refused = call.Refused()) return *refused;
  // A pointer that is neither instance was logged under the CmosAccess name above, and is rejected
  // here before the store is touched.
  if (instance.empty() || value == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  CmosStore& cmos = call.firmware().cmos();
  *value = cmos.Read(token);
  // A redacted token's value (a password byte) stays out of the log as it stays out of reports.
  if (!cmos.IsRedacted(token)) call.Arg("value", *value);
  return call.Return(EFI_SUCCESS);
}

EfiStatus EFIAPI WriteToken(CmosAccessProtocol* This, UINT16 token, UINT8 value) {
  std::string instance = Firmware::Current().CmosInstanceName(This);
  CallScope call((instance.empty() ? "CmosAccess" : instance) + std::string(".WriteToken"), KindOf(instance));
  call.Arg("token", token);
  Firmware& fw = call.firmware();
  // Logged ahead of the refusal check, so a refused write still shows the value it tried to store.
  // ReadToken has no value to log until its read is done.
  if (!fw.cmos().IsRedacted(token)) call.Arg("value", value);
  if (auto refused = call.Refused()) return *refused;
  if (instance.empty()) return call.Return(EFI_INVALID_PARAMETER);
  // The store receives the instance name and the running image, which lets a change be traced to
  // its access path and its author.
  fw.cmos().Write(token, value, instance, fw.log().currentImage());
  return call.Return(EFI_SUCCESS);
}

// Gives the reserved slot a real target, so a call through it is logged and answered instead of
// jumping through a null pointer.
EfiStatus EFIAPI CmosReservedSlot() {
  CallScope call("CmosAccess.Reserved", ServiceKind::Runtime);
  if (auto refused = call.Refused()) return *refused;
  return call.Return(EFI_UNSUPPORTED);
}

// The width operand is an enumeration: a 32-bit value whose slot's upper half is undefined.
UINT32 LowHalf(UINT64 slot) {
  // A slot holding 0xFFFFFFFF00000002 yields 2; using all 64 bits would turn leftover upper bits
  // into a bogus width.
  return static_cast<UINT32>(slot);
}

// The opcode decides how the variable operands are read: writes carry width, address, count and a
// value pointer, polls carry width, address, a mask pointer and an expected-value pointer.
EfiStatus EFIAPI BootScriptWrite(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 table, UINT16 opcode, ...) {
  __builtin_ms_va_list operands;
  // In the Microsoft x64 convention every argument, the 16-bit opcode included, has its own
  // 8-byte slot, so the operands start at the slot after the opcode's; the promotion warning
  // is about other conventions.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  // EFIAPI callers use the Microsoft convention, so the matching va_list builtins are needed on a
  // host whose native convention differs. Each path out of the function must end the list.
  __builtin_ms_va_start(operands, opcode);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
  CallScope call("BootScriptSave.Write", ServiceKind::Boot);
  call.Arg("table", table).Arg("opcode", opcode);
  // No operand has been read yet, so a refused call never interprets its variable arguments.
  if (auto refused = call.Refused()) {
    __builtin_ms_va_end(operands);
    return *refused;
  }
  Firmware& fw = call.firmware();
  const std::string& image = fw.log().currentImage();
  EfiStatus status;
  // Errors from here on are kept in status rather than returned, so that they share the va_end and
  // the logged return below.
  if (This != fw.bootScriptSave()) {
    status = EFI_INVALID_PARAMETER;
  } else if (opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE || opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE) {
    // Operands are positional, so these reads must stay in this order, one 8-byte slot each.
    UINT32 width = LowHalf(__builtin_va_arg(operands, UINT64));
    auto address = __builtin_va_arg(operands, UINT64);
    auto count = __builtin_va_arg(operands, UINT64);
    auto* values = __builtin_va_arg(operands, const void*);
    call.Arg("width", width).Arg("address", address).Arg("count", count);
    auto kind =
        opcode == EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE ? BootScriptEntry::Kind::MemWrite : BootScriptEntry::Kind::PciWrite;
    status = fw.bootScript().RecordWrite(kind, table, opcode, width, address, count, values, image);
  } else if (opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE || opcode == EFI_BOOT_SCRIPT_PCI_CONFIG_POLL_OPCODE) {
    UINT32 width = LowHalf(__builtin_va_arg(operands, UINT64));
    auto address = __builtin_va_arg(operands, UINT64);
    // In the poll form the third and fourth operands are pointers, passed on to RecordPoll without
    // being dereferenced here.
    auto* mask = __builtin_va_arg(operands, const UINT64*);
    auto* expected = __builtin_va_arg(operands, const UINT64*);
    call.Arg("width", width).Arg("address", address);
    auto kind =
        opcode == EFI_BOOT_SCRIPT_MEM_POLL_OPCODE ? BootScriptEntry::Kind::MemPoll : BootScriptEntry::Kind::PciPoll;
    status = fw.bootScript().RecordPoll(kind, table, opcode, width, address, mask, expected, image);
  } else {
    // An opcode left out of the recorder would be missing from the replay, so it leaves a
    // diagnostic as well as an error status.
    fw.log().AddDiagnostic("boot-script-opcode", "boot-script Write with opcode " + std::to_string(opcode) +
                                                     " that this firmware does not record");
    status = EFI_UNSUPPORTED;
  }
  __builtin_ms_va_end(operands);
  return call.Return(status);
}

// Reports the operation as unsupported and leaves the address output untouched.
EfiStatus EFIAPI BootScriptCloseTable(EFI_BOOT_SCRIPT_SAVE_PROTOCOL*, UINT16, EFI_PHYSICAL_ADDRESS*) {
  CallScope call("BootScriptSave.CloseTable", ServiceKind::Boot);
  if (auto refused = call.Refused()) return *refused;
  return call.Return(EFI_UNSUPPORTED);
}

}  // namespace

// Both CMOS instances get identical function pointers; their distinct addresses are what separates
// them later. Filling the structures does not publish them, which takes the Install calls.
void Firmware::FillPlatformProtocols() {
  for (CmosAccessProtocol* instance : {&cmosAccess_, &smmCmosAccess_}) {
    instance->Reserved = reinterpret_cast<void*>(CmosReservedSlot);
    instance->ReadToken = ReadToken;
    instance->WriteToken = WriteToken;
  }
  bootScriptSave_.Write = BootScriptWrite;
  bootScriptSave_.CloseTable = BootScriptCloseTable;
}

// Compares addresses without dereferencing, so a null or stray pointer simply gives the empty
// name.
std::string Firmware::CmosInstanceName(const CmosAccessProtocol* instance) const {
  if (instance == &cmosAccess_) return "CmosAccess";
  if (instance == &smmCmosAccess_) return "SmmCmosAccess";
  return "";
}

// The null handle makes Install create a new one. A repeated call publishes the same interface on
// a further handle, since duplicates are refused per handle.
EFI_HANDLE Firmware::InstallCmosAccess() {
  EFI_HANDLE handle = nullptr;
  protocols_.Install(&handle, kCmosAccessProtocolGuid, &cmosAccess_);
  return handle;
}

EFI_HANDLE Firmware::InstallSmmCmosAccess() {
  EFI_HANDLE handle = nullptr;
  protocols_.Install(&handle, kSmmCmosAccessProtocolGuid, &smmCmosAccess_);
  return handle;
}

EFI_HANDLE Firmware::InstallBootScriptSave() {
  EFI_HANDLE handle = nullptr;
  protocols_.Install(&handle, kBootScriptSaveProtocolGuid, &bootScriptSave_);
  return handle;
}

// The order fixes the handle numbers and install sequence, and so what lookups and the history
// show.
void Firmware::InstallPlatformProtocols() {
  InstallCmosAccess();
  InstallSmmCmosAccess();
  InstallBootScriptSave();
}

}  // namespace sim
