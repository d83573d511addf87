// FirewireGuidSmm's software-SMI handler over arbitrary register inputs: the register images
// (ESI's function code, the record halves in ECX/EBX), the raising CPU, what the platform's
// CPU-index table and CurrentlyExecutingCpu report, the number of CPUs and the MYGUID variable
// as the operating system left it. The handler may touch only the selected CPU's save state,
// must not call out of SMM, and any record it stores carries its own checksum.
#include "firewire/guid_record.h"
#include "firewire/guid_smm.h"
#include "fuzz_world.h"
#include "platform/guids.h"
#include "sim/chipset/smi_command_port.h"

namespace {

// The SMM base service as the driver's SMM copy meets it during its entry (InSmm TRUE); the
// native build has one copy of the driver's globals, so the entry is made in that phase directly.
EFI_SMM_SYSTEM_TABLE* gSmst;
EfiStatus EFIAPI InSmm(EFI_SMM_BASE_PROTOCOL*, BOOLEAN* inSmm) {
  *inSmm = TRUE;
  return EFI_SUCCESS;
}
EfiStatus EFIAPI GetSmstLocation(EFI_SMM_BASE_PROTOCOL*, EFI_SMM_SYSTEM_TABLE** smst) {
  *smst = gSmst;
  return EFI_SUCCESS;
}

constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

void Install(fuzz::SmmWorld& world, const EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  if (EfiError(world.firmware.protocols().Install(&handle, guid, interface))) {
    fuzz::Finding("a protocol cannot be installed");
  }
}

uint32_t FunctionCode(fuzz::InputReader& input) {
  const uint8_t pick = input.Byte();
  if (pick < 0x60) return kGuidReadFunction;
  if (pick < 0xC0) return kGuidWriteFunction;
  return input.U32();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader input(data, size);
  // SMM runtime services are always there: the driver's native globals keep the table it found
  // from one world to the next, as one image's would for its whole life.
  const uint8_t platform = input.Byte();
  sim::SmmOptions options{.smramBytes = fuzz::kWorldSmramBytes,
                          .numberOfCpus = 1u + platform % 8,
                          .smmRuntimeServices = true,
                          .smiCpuIndexTable = (platform & 0x08) == 0};
  fuzz::SmmWorld world(options, fuzz::SmmProtocols::kLeftOut);
  world.bus.Trace().SetEnabled(false);
  world.bus.Make<sim::SmiCommandPort>(world.core, world.smm);
  gSmst = world.smm.smst();
  EFI_SMM_BASE_PROTOCOL base{};
  base.InSmm = InSmm;
  base.GetSmstLocation = GetSmstLocation;
  Install(world, kSmmBaseProtocolGuid, &base);
  Install(world, kSmmSwDispatchProtocolGuid, world.smm.swDispatch());
  Install(world, kSmmStatusCodeProtocolGuid, world.smm.statusCode());
  if (EfiError(FirewireGuidSmmEntry(nullptr, world.firmware.systemTable()))) {
    fuzz::Finding("the SMM entry failed");
  }
  world.firmware.ExitBootServices();
  world.bus.SetPhase("os");

  if ((platform & 0x10) != 0) {
    const std::vector<uint8_t> stored = input.Bytes(input.Byte() % 17);
    if (!stored.empty()) world.firmware.variables().Set(u"MYGUID", kMyGuidVariableGuid, kNv, stored);
  }
  sim::SoftwareSmi smi{.value = kGuidSwSmiValue};
  smi.registers.esi = FunctionCode(input);
  smi.registers.eax = input.U32();
  smi.registers.ebx = input.U32();
  smi.registers.ecx = input.U32();
  smi.registers.edx = input.U32();
  smi.registers.edi = input.U32();
  smi.cpu = input.Byte() % options.numberOfCpus;
  const uint8_t reported = input.Byte();
  if ((reported & 1) != 0) smi.reportedCpuIndex = (reported & 2) != 0 ? input.U64() : reported >> 2;
  if ((reported & 4) != 0) smi.currentlyExecutingCpu = input.Byte() % 10;

  // Besides the raising CPU's record (which carries the request) only the one record the handler
  // selects may change.
  const sim::Variable* preset = world.firmware.variables().Find(u"MYGUID", kMyGuidVariableGuid);
  const std::vector<uint8_t> storedBefore = preset != nullptr ? preset->data : std::vector<uint8_t>{};
  std::vector<std::vector<uint8_t>> before;
  for (size_t cpu = 0; cpu < options.numberOfCpus; ++cpu) {
    const uint8_t* state = world.smm.SaveState(cpu);
    before.emplace_back(state, state + kSmmCpuSaveStateSize);
  }
  world.smm.RaiseSoftwareSmi(smi);
  size_t changed = 0;
  for (size_t cpu = 0; cpu < options.numberOfCpus; ++cpu) {
    if (cpu == smi.cpu) continue;
    if (std::memcmp(world.smm.SaveState(cpu), before[cpu].data(), kSmmCpuSaveStateSize) != 0) ++changed;
  }
  if (changed > 1) fuzz::Finding("the handler changed the save states of several CPUs");
  if (!world.firmware.diagnostics().empty()) {
    fuzz::Finding("GUID SMI: " + world.firmware.diagnostics().front().message);
  }
  // A record the SMI stored is a whole record with the checksum computed here.
  const sim::Variable* stored = world.firmware.variables().Find(u"MYGUID", kMyGuidVariableGuid);
  if (stored != nullptr && stored->data != storedBefore &&
      (stored->data.size() != sizeof(GuidRecord) || stored->data[8] != GuidRecordChecksum(stored->data.data()))) {
    fuzz::Finding("GUID SMI: a stored record that is not whole or lacks its checksum");
  }
  return 0;
}
