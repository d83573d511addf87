// Runs firmware images built for the board itself (real IN/OUT, volatile loads and stores, CPUID)
// on an emulated x86-64 CPU, against the simulated board's bus.
//
// Address space: one space for the host and the guest. Every page the guest touches is the host
// page at the same address (mapped on first touch), so a pointer means the same on both sides:
// the pool arena, SMRAM, the image areas and the firmware's own tables. Below 4 GiB an address
// that is not host memory on the bus is the bus's memory space (the configuration window, the
// chipset block, device BARs and plain storage), reached with the width the instruction used.
// Ports go to the bus's port space, CPUID to the board's CPUID leaves.
//
// Calls: a guest call to an address outside guest memory that is host code is a call into the
// simulator (an EFIAPI function it put in a table): the runner passes RCX, RDX, R8, R9 and the
// stack arguments by the Microsoft x64 convention and returns RAX. Call() runs guest code until
// it returns to the runner's stop address; calls nest (the guest calls a service that calls back
// into the guest) as deep as the firmware's calls do.
//
// An emulator fault (an access no host page or bus answers, an invalid instruction, a processor
// exception, a jump to an address that is neither guest nor host code) throws CpuFault naming
// the image, the guest address and the instruction bytes. Exceptions the bus throws inside an
// access (the watchdog, a platform end) stop the guest and leave Call() unchanged.
//
// Time passes on the board only with accesses, so guest code that loops without one would never
// meet the watchdog: when the guest has run a bound of translated blocks and the simulated clock
// has not moved since it last did, the runner fires the bus's watchdog itself.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct uc_struct;

namespace sim {

class Bus;

class CpuFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CpuRunner {
 public:
  // Translated blocks the guest may run with the clock standing still before the watchdog fires:
  // a thousand times the longest stretch of the drivers' roads (under 4096 blocks: the firmware's
  // services do the copies and fills), about a second of emulation.
  static constexpr uint64_t kRunAwayBlocks = uint64_t{1} << 22;

  explicit CpuRunner(Bus& bus, uint64_t runAwayBlocks = kRunAwayBlocks);
  ~CpuRunner();
  CpuRunner(const CpuRunner&) = delete;
  CpuRunner& operator=(const CpuRunner&) = delete;

  // Registers the code of a loaded image (for Owns and for naming it in diagnostics).
  void AddImage(const std::string& name, uint64_t base, uint64_t size);
  // True when `address` lies in an image registered with AddImage.
  bool Owns(uint64_t address) const;
  // Calls the guest function at `function` with `args` (Microsoft x64) and returns RAX.
  uint64_t Call(uint64_t function, std::span<const uint64_t> args);

  // The live runner whose images hold `address` (null: none), which the call seam asks.
  static CpuRunner* OwnerOf(uint64_t address);

 private:
  struct Image {
    std::string name;
    uint64_t size;
  };
  struct MmioPage {
    CpuRunner* runner;
    uint64_t base;
  };
  friend struct CpuHooks;

  void MapPage(uint64_t page, bool forData);
  bool MapOnTouch(uint64_t address, bool forData);
  void CallHost(uint64_t function);
  [[noreturn]] void Fault(const std::string& what, uint64_t address);
  std::string ImageAt(uint64_t address) const;
  void StopWith(std::exception_ptr error);
  void CheckProgress(uint64_t address);

  Bus& bus_;
  uc_struct* uc_ = nullptr;
  uint8_t* lowPages_ = nullptr;  // the guest stack and the stop page
  std::map<uint64_t, Image> images_;
  std::set<uint64_t> mappedPages_;
  std::vector<std::unique_ptr<MmioPage>> mmioPages_;
  std::exception_ptr pendingError_;
  uint64_t hostCallTarget_ = 0;  // the host function the guest jumped to, 0 when none
  std::string faultText_;
  int depth_ = 0;
  const uint64_t runAwayBlocks_;
  uint64_t blocksBeforeCheck_;
  uint64_t clockAtCheck_ = 0;
  std::string runAwayReason_;  // alive while the watchdog's stop hook may longjmp
};

}  // namespace sim
