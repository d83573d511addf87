#include "sim/cpu/cpu_runner.h"

#include <link.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/uefi_types.h"
#include "sim/bus/bus.h"
#include "sim/parts/low_mapping.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint64_t kPageBytes = 4096;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;
constexpr size_t kStackBytes = 1024 * 1024;
constexpr size_t kLowBytes = kStackBytes + kPageBytes;  // the stack, then the stop page
constexpr uint8_t kHaltOpcode = 0xF4;
// Runners' stacks lie at fixed places below the image area (MapLowFixed says why).
constexpr uint64_t kFirstStackAddress = 0x20000000;
constexpr uint64_t kStackSlotBytes = 0x200000;
// Bytes below the interrupted guest's stack pointer that a nested call leaves alone.
constexpr uint64_t kNestedStackGap = 0x80;
constexpr uint64_t kShadowBytes = 0x20;
// Host functions take at most this many arguments (the four registers and the rest on the stack).
constexpr size_t kHostArguments = 16;
constexpr uint64_t kCr0Monitor = 1u << 1;
constexpr uint64_t kCr0Emulation = 1u << 2;
constexpr uint64_t kCr4Fxsr = 1u << 9;
constexpr uint64_t kCr4XmmExceptions = 1u << 10;

std::vector<CpuRunner*> gRunners;  // the live runners

// A page of the host's own memory the guest may use: mapped and readable. Mapped is not enough:
// a reservation without access (a sanitizer's shadow gap, a guard page) is mapped too. The map
// is read afresh, as this runs once per page the guest first touches.
bool HostPageMapped(uint64_t page) {
  if (msync(reinterpret_cast<void*>(page), kPageBytes, MS_ASYNC) != 0) return false;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  bool readable = false;
  unsigned long long start = 0;
  unsigned long long end = 0;
  char permissions[5] = {};
  while (std::fscanf(maps, "%llx-%llx %4s%*[^\n]", &start, &end, permissions) == 3) {
    if (page >= start && page < end) {
      readable = permissions[0] == 'r';
      break;
    }
  }
  std::fclose(maps);
  return readable;
}

// The executable segments of the program and the libraries it has loaded, read once from their
// program headers (this works in a static program too, where there is no dynamic symbol table).
struct CodeRange {
  uint64_t start;
  uint64_t end;
};

int AddCodeRanges(dl_phdr_info* info, size_t, void* data) {
  auto* ranges = static_cast<std::vector<CodeRange>*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      const uint64_t start = info->dlpi_addr + segment.p_vaddr;
      ranges->push_back({start, start + segment.p_memsz});
    }
  }
  return 0;
}

bool HostCode(uint64_t address) {
  static const std::vector<CodeRange> kRanges = [] {
    std::vector<CodeRange> ranges;
    dl_iterate_phdr(AddCodeRanges, &ranges);
    return ranges;
  }();
  for (const CodeRange& range : kRanges) {
    if (address >= range.start && address < range.end) return true;
  }
  return false;
}

// The guest has no interrupt table: a processor exception ends the run, and the diagnostic names it.
std::string ExceptionName(uint32_t vector) {
  static const char* const kNames[] = {"#DE divide error",
                                       "#DB debug",
                                       "NMI",
                                       "#BP breakpoint",
                                       "#OF overflow",
                                       "#BR bound range",
                                       "#UD invalid opcode",
                                       "#NM no math coprocessor",
                                       "#DF double fault",
                                       "coprocessor segment overrun",
                                       "#TS invalid TSS",
                                       "#NP segment not present",
                                       "#SS stack fault",
                                       "#GP general protection",
                                       "#PF page fault",
                                       "reserved",
                                       "#MF floating-point error",
                                       "#AC alignment check",
                                       "#MC machine check",
                                       "#XM SIMD floating-point"};
  std::string name = "exception vector " + std::to_string(vector);
  if (vector < std::size(kNames)) name += std::string(" (") + kNames[vector] + ")";
  return name;
}

void Check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) throw std::runtime_error(std::string("cpu runner: ") + what + ": " + uc_strerror(error));
}

}  // namespace

// The engine's callbacks: each catches what the bus throws and stops the guest with it.
struct CpuHooks {
  static uint32_t PortIn(uc_engine* /*uc*/, uint32_t port, int size, void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    try {
      return runner->bus_.IoRead(static_cast<uint16_t>(port), static_cast<uint8_t>(size));
    } catch (...) {
      runner->StopWith(std::current_exception());
      return 0;
    }
  }
  static void PortOut(uc_engine* /*uc*/, uint32_t port, int size, uint32_t value, void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    try {
      runner->bus_.IoWrite(static_cast<uint16_t>(port), static_cast<uint8_t>(size), value);
    } catch (...) {
      runner->StopWith(std::current_exception());
    }
  }
  static int CpuId(uc_engine* uc, void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    uint64_t leaf = 0;
    uc_reg_read(uc, UC_X86_REG_RAX, &leaf);
    std::array<uint32_t, 4> registers = runner->bus_.CpuId(static_cast<uint32_t>(leaf));
    const int ids[] = {UC_X86_REG_RAX, UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX};
    for (size_t i = 0; i < registers.size(); ++i) {
      uint64_t value = registers[i];
      uc_reg_write(uc, ids[i], &value);
    }
    return 1;  // the hook did the instruction's work
  }
  static uint64_t MmioRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    auto* page = static_cast<CpuRunner::MmioPage*>(user);
    try {
      return page->runner->bus_.MemRead(page->base + offset, static_cast<uint8_t>(size));
    } catch (...) {
      page->runner->StopWith(std::current_exception());
      return 0;
    }
  }
  static void MmioWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* page = static_cast<CpuRunner::MmioPage*>(user);
    try {
      page->runner->bus_.MemWrite(page->base + offset, static_cast<uint8_t>(size), value);
    } catch (...) {
      page->runner->StopWith(std::current_exception());
    }
  }
  // The engine names the block that made the access, not the instruction: RIP holds the start of
  // the block, and the instruction bytes from there include the one that faulted.
  static bool DataUnmapped(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int /*size*/, int64_t /*value*/,
                           void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    if (runner->MapOnTouch(address, true)) return true;
    runner->faultText_ =
        "access to " + Hex(address) + ", which no host memory or bus address holds, from the block here";
    return false;
  }
  static bool FetchUnmapped(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int /*size*/, int64_t /*value*/,
                            void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    if (runner->MapOnTouch(address, false)) return true;
    if (HostCode(address)) {
      runner->hostCallTarget_ = address;
      return false;
    }
    runner->faultText_ = "jump to " + Hex(address) + ", which holds no code";
    return false;
  }
  static bool FetchProtected(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int /*size*/, int64_t /*value*/,
                             void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    if (HostCode(address)) {
      runner->hostCallTarget_ = address;
    } else {
      runner->faultText_ = "jump to " + Hex(address) + ", which is data";
    }
    return false;
  }
  static void Interrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    runner->faultText_ = ExceptionName(number);
    uc_emu_stop(uc);
  }
  static void Block(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user) {
    auto* runner = static_cast<CpuRunner*>(user);
    if (--runner->blocksBeforeCheck_ == 0) runner->CheckProgress(address);
  }
};

CpuRunner::CpuRunner(Bus& bus, uint64_t runAwayBlocks)
    : bus_(bus), runAwayBlocks_(runAwayBlocks), blocksBeforeCheck_(runAwayBlocks) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "open");
  void* low = MapLowFixed(kFirstStackAddress, kStackSlotBytes, kLowBytes, PROT_READ | PROT_WRITE);
  if (low == nullptr) {
    uc_close(uc_);
    throw std::runtime_error("cpu runner: cannot map the guest stack below 4 GiB");
  }
  lowPages_ = static_cast<uint8_t*>(low);
  std::memset(lowPages_ + kStackBytes, kHaltOpcode, kPageBytes);
  Check(uc_mem_map_ptr(uc_, reinterpret_cast<uintptr_t>(lowPages_), kLowBytes, UC_PROT_ALL, lowPages_), "map stack");

  uint64_t cr0 = 0;
  uint64_t cr4 = 0;
  uc_reg_read(uc_, UC_X86_REG_CR0, &cr0);
  uc_reg_read(uc_, UC_X86_REG_CR4, &cr4);
  cr0 = (cr0 | kCr0Monitor) & ~kCr0Emulation;
  cr4 |= kCr4Fxsr | kCr4XmmExceptions;
  uc_reg_write(uc_, UC_X86_REG_CR0, &cr0);
  uc_reg_write(uc_, UC_X86_REG_CR4, &cr4);

  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuHooks::PortIn), this, 1, 0, UC_X86_INS_IN),
        "hook IN");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuHooks::PortOut), this, 1, 0, UC_X86_INS_OUT),
        "hook OUT");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuHooks::CpuId), this, 1, 0, UC_X86_INS_CPUID),
        "hook CPUID");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ_UNMAPPED | UC_HOOK_MEM_WRITE_UNMAPPED,
                    reinterpret_cast<void*>(&CpuHooks::DataUnmapped), this, 1, 0),
        "hook data");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_FETCH_UNMAPPED, reinterpret_cast<void*>(&CpuHooks::FetchUnmapped), this, 1,
                    0),
        "hook fetch");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void*>(&CpuHooks::FetchProtected), this, 1, 0),
        "hook fetch");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuHooks::Interrupt), this, 1, 0),
        "hook interrupts");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CpuHooks::Block), this, 1, 0), "hook blocks");
  gRunners.push_back(this);
}

CpuRunner::~CpuRunner() {
  std::erase(gRunners, this);
  uc_close(uc_);
  munmap(lowPages_, kLowBytes);
}

CpuRunner* CpuRunner::OwnerOf(uint64_t address) {
  for (CpuRunner* runner : gRunners) {
    if (runner->Owns(address)) return runner;
  }
  return nullptr;
}

void CpuRunner::AddImage(const std::string& name, uint64_t base, uint64_t size) {
  images_[base] = Image{name, size};
}

bool CpuRunner::Owns(uint64_t address) const {
  auto it = images_.upper_bound(address);
  if (it == images_.begin()) return false;
  --it;
  return address - it->first < it->second.size;
}

std::string CpuRunner::ImageAt(uint64_t address) const {
  auto it = images_.upper_bound(address);
  if (it != images_.begin()) {
    --it;
    if (address - it->first < it->second.size) return it->second.name + "+" + Hex(address - it->first);
  }
  return "no image";
}

void CpuRunner::MapPage(uint64_t page, bool forData) {
  uint32_t protection = forData ? (UC_PROT_READ | UC_PROT_WRITE) : UC_PROT_ALL;
  // Guest code lives in host memory the bus knows (the image areas, SMRAM).
  if (bus_.MemoryAt(page) == Bus::MemoryKind::kHost) protection = UC_PROT_ALL;
  Check(uc_mem_map_ptr(uc_, page, kPageBytes, protection, reinterpret_cast<void*>(page)), "map host page");
  mappedPages_.insert(page);
}

bool CpuRunner::MapOnTouch(uint64_t address, bool forData) {
  const uint64_t page = address & ~(kPageBytes - 1);
  if (mappedPages_.count(page) != 0) return false;
  const Bus::MemoryKind kind = bus_.MemoryAt(address);
  if (kind == Bus::MemoryKind::kHost) {
    MapPage(page, forData);
    return true;
  }
  if (!forData) return false;
  if (kind == Bus::MemoryKind::kPlain && HostPageMapped(page)) {
    // The simulator's own memory: its tables, the flash image, buffers it hands to the guest.
    MapPage(page, true);
    return true;
  }
  if (page < kFourGiB) {
    // The bus's memory space: devices, the configuration window and plain storage.
    mmioPages_.push_back(std::make_unique<MmioPage>(MmioPage{this, page}));
    MmioPage* user = mmioPages_.back().get();
    Check(uc_mmio_map(uc_, page, kPageBytes, &CpuHooks::MmioRead, user, &CpuHooks::MmioWrite, user), "map bus page");
    mappedPages_.insert(page);
    return true;
  }
  return false;
}

void CpuRunner::StopWith(std::exception_ptr error) {
  if (!pendingError_) pendingError_ = std::move(error);
  uc_emu_stop(uc_);
}

// Called every runAwayBlocks_ blocks: the guest is making progress when the clock moved since the
// last call (it made accesses, or a service it called let time pass).
void CpuRunner::CheckProgress(uint64_t address) {
  blocksBeforeCheck_ = runAwayBlocks_;
  if (bus_.Now() != clockAtCheck_) {
    clockAtCheck_ = bus_.Now();
    return;
  }
  runAwayReason_ = "the code at " + Hex(address) + " (" + ImageAt(address) + ") ran " + std::to_string(runAwayBlocks_) +
                   " blocks with the simulated clock standing at " + std::to_string(bus_.Now()) +
                   " ns (a loop that makes no access)";
  try {
    bus_.ExpireWatchdog(runAwayReason_);
  } catch (...) {
    StopWith(std::current_exception());
  }
}

void CpuRunner::Fault(const std::string& what, uint64_t address) {
  std::string bytes;
  uint8_t code[16];
  if (uc_mem_read(uc_, address, code, sizeof code) == UC_ERR_OK) {
    for (uint8_t byte : code) {
      char text[4];
      std::snprintf(text, sizeof text, "%s%02x", bytes.empty() ? "" : " ", byte);
      bytes += text;
    }
  } else {
    bytes = "unreadable";
  }
  throw CpuFault("cpu fault in " + ImageAt(address) + " at " + Hex(address) + " (" + what +
                 "); instruction bytes: " + bytes);
}

// The runner does not know the type of the host service the guest calls, so it calls every one
// with sixteen argument slots. Under the Microsoft x64 convention the caller owns the argument
// registers and stack, and a function that takes fewer reads only its own, so the call is sound
// on this machine; clang's check that a called function has the pointer's exact type is left
// out of this one function.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void CpuRunner::CallHost(uint64_t function) {
  uint64_t rsp = 0;
  uint64_t a[kHostArguments] = {};
  uc_reg_read(uc_, UC_X86_REG_RCX, &a[0]);
  uc_reg_read(uc_, UC_X86_REG_RDX, &a[1]);
  uc_reg_read(uc_, UC_X86_REG_R8, &a[2]);
  uc_reg_read(uc_, UC_X86_REG_R9, &a[3]);
  uc_reg_read(uc_, UC_X86_REG_RSP, &rsp);
  // The guest stack is host memory at the same address: the return address, the shadow space,
  // then the fifth argument onwards.
  const auto* stack = reinterpret_cast<const uint64_t*>(rsp);
  const uint64_t returnAddress = stack[0];
  for (size_t i = 4; i < kHostArguments; ++i) a[i] = stack[1 + kShadowBytes / 8 + (i - 4)];
  using HostFunction =
      uint64_t(EFIAPI*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                        uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  uint64_t result = reinterpret_cast<HostFunction>(function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                                                             a[10], a[11], a[12], a[13], a[14], a[15]);
  rsp += 8;
  uc_reg_write(uc_, UC_X86_REG_RAX, &result);
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);
  uc_reg_write(uc_, UC_X86_REG_RIP, &returnAddress);
}

uint64_t CpuRunner::Call(uint64_t function, std::span<const uint64_t> args) {
  const uint64_t stopAddress = reinterpret_cast<uintptr_t>(lowPages_) + kStackBytes;
  uc_context* saved = nullptr;
  uint64_t rsp = stopAddress;
  if (depth_ == 0) {
    // The bound counts from the firmware's call into the guest.
    blocksBeforeCheck_ = runAwayBlocks_;
    clockAtCheck_ = bus_.Now();
  } else {
    Check(uc_context_alloc(uc_, &saved), "save context");
    uc_context_save(uc_, saved);
    uc_reg_read(uc_, UC_X86_REG_RSP, &rsp);
    rsp -= kNestedStackGap;
  }
  struct Restore {
    CpuRunner& runner;
    uc_context* saved;
    ~Restore() {
      --runner.depth_;
      if (saved != nullptr) {
        uc_context_restore(runner.uc_, saved);
        uc_context_free(saved);
      }
    }
  } restore{*this, saved};
  ++depth_;

  const size_t stackArgs = args.size() > 4 ? args.size() - 4 : 0;
  rsp = (rsp - kShadowBytes - 8 * stackArgs) & ~uint64_t{15};
  auto* frame = reinterpret_cast<uint64_t*>(rsp);
  for (size_t i = 0; i < stackArgs; ++i) frame[kShadowBytes / 8 + i] = args[4 + i];
  rsp -= 8;
  *reinterpret_cast<uint64_t*>(rsp) = stopAddress;
  const int argumentRegisters[] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t value = i < args.size() ? args[i] : 0;
    uc_reg_write(uc_, argumentRegisters[i], &value);
  }
  uc_reg_write(uc_, UC_X86_REG_RSP, &rsp);

  uint64_t rip = function;
  for (;;) {
    hostCallTarget_ = 0;
    faultText_.clear();
    uc_err error = uc_emu_start(uc_, rip, stopAddress, 0, 0);
    if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
    uc_reg_read(uc_, UC_X86_REG_RIP, &rip);
    if (hostCallTarget_ != 0) {
      CallHost(hostCallTarget_);
      uc_reg_read(uc_, UC_X86_REG_RIP, &rip);
      continue;
    }
    if (error == UC_ERR_OK && faultText_.empty() && rip == stopAddress) break;
    Fault(faultText_.empty() ? uc_strerror(error) : faultText_ + ": " + uc_strerror(error), rip);
  }
  uint64_t rax = 0;
  uc_reg_read(uc_, UC_X86_REG_RAX, &rax);
  return rax;
}

}  // namespace sim
