#include "sim/cpu/cpu_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/uefi_types.h"
#include "sim/bus/bus.h"
#include "sim/loader/image_loader.h"

namespace {

// Guest code placed in a page of host memory the bus knows, registered as an image.
class CpuRunnerTest : public ::testing::Test {
 protected:
  CpuRunnerTest() : code_(pages_.Allocate(kPageBytes)), runner_(bus_) {
    bus_.MapHostMemory(reinterpret_cast<uintptr_t>(code_), kPageBytes);
    runner_.AddImage("Probe", reinterpret_cast<uintptr_t>(code_), kPageBytes);
  }

  // Copies `bytes` to the next free place in the page and returns its address.
  uint64_t Place(const std::vector<uint8_t>& bytes) {
    std::memcpy(code_ + used_, bytes.data(), bytes.size());
    uint64_t address = reinterpret_cast<uintptr_t>(code_) + used_;
    used_ += (bytes.size() + 15) & ~size_t{15};
    return address;
  }

  static constexpr size_t kPageBytes = 4096;
  sim::LowMemoryPages pages_;
  uint8_t* code_;
  size_t used_ = 0;
  sim::Bus bus_;
  sim::CpuRunner runner_;
};

TEST_F(CpuRunnerTest, PortsAndBusMemoryAreReachedWithTheInstructionsWidth) {
  // mov dx, 0x80; mov al, 0x5A; out dx, al; mov ax, 0x1234; out dx, ax; in eax, dx; ret
  uint64_t ports = Place({0x66, 0xBA, 0x80, 0x00, 0xB0, 0x5A, 0xEE, 0x66, 0xB8, 0x34, 0x12, 0x66, 0xEF, 0xED, 0xC3});
  runner_.Call(ports, {});
  // movzx eax, word [rcx]; mov [rcx + 8], eax; ret
  uint64_t memory = Place({0x0F, 0xB7, 0x01, 0x89, 0x41, 0x08, 0xC3});
  const uint64_t args[] = {0x90000000};
  runner_.Call(memory, args);

  const std::vector<sim::Access>& trace = bus_.Trace().All();
  ASSERT_EQ(trace.size(), 5u);
  struct Expected {
    char op;
    sim::Space space;
    uint64_t addr;
    uint8_t width;
  } expected[] = {{'w', sim::Space::Io, 0x80, 1},
                  {'w', sim::Space::Io, 0x80, 2},
                  {'r', sim::Space::Io, 0x80, 4},
                  {'r', sim::Space::Mem, 0x90000000, 2},
                  {'w', sim::Space::Mem, 0x90000008, 4}};
  for (size_t i = 0; i < trace.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trace[i].op, expected[i].op);
    EXPECT_EQ(trace[i].space, expected[i].space);
    EXPECT_EQ(trace[i].addr, expected[i].addr);
    EXPECT_EQ(trace[i].width, expected[i].width);
  }
  EXPECT_EQ(trace[0].value, 0x5Au);
  EXPECT_EQ(trace[1].value, 0x1234u);
  EXPECT_EQ(trace[4].value, 0xFFFFu);  // plain storage reads all ones
}

sim::CpuRunner* gRunner = nullptr;
uint64_t gDouble = 0;

// A firmware service the guest calls: it calls back into the guest (nesting) and adds the fifth
// argument, which comes from the guest's stack.
uint64_t EFIAPI HostService(uint64_t value, uint64_t, uint64_t, uint64_t, uint64_t fifth) {
  const uint64_t args[] = {value};
  return gRunner->Call(gDouble, args) + fifth;
}

TEST_F(CpuRunnerTest, GuestCallsIntoTheHostAndTheHostBackIntoTheGuest) {
  gRunner = &runner_;
  gDouble = Place({0x48, 0x8D, 0x04, 0x09, 0xC3});  // lea rax, [rcx + rcx]; ret
  // sub rsp, 0x38; mov qword [rsp + 0x20], 7; mov rax, rcx; mov rcx, rdx; call rax; add rsp, 0x38; ret
  uint64_t caller = Place({0x48, 0x83, 0xEC, 0x38, 0x48, 0xC7, 0x44, 0x24, 0x20, 0x07, 0x00, 0x00, 0x00,
                           0x48, 0x89, 0xC8, 0x48, 0x89, 0xD1, 0xFF, 0xD0, 0x48, 0x83, 0xC4, 0x38, 0xC3});
  const uint64_t args[] = {reinterpret_cast<uintptr_t>(&HostService), 20};
  EXPECT_EQ(runner_.Call(caller, args), 47u);
  EXPECT_TRUE(runner_.Owns(caller));
  EXPECT_FALSE(runner_.Owns(reinterpret_cast<uintptr_t>(&HostService)));
}

TEST_F(CpuRunnerTest, FaultsNameTheImageTheAddressAndTheInstruction) {
  const struct {
    std::vector<uint8_t> code;
    std::vector<const char*> says;
  } cases[] = {
      {{0x0F, 0x0B}, {"cpu fault in Probe+0x0 at 0x", "instruction bytes: 0f 0b"}},  // ud2
      // mov rax, 1 TiB; jmp rax: nothing is there, and the fault names where the jump went
      {{0x48, 0xB8, 0, 0, 0, 0, 0, 0x01, 0, 0, 0xFF, 0xE0},
       {"at 0x10000000000 (jump to 0x10000000000, which holds no code"}},
      // mov rax, 1 TiB; mov eax, [rax]: no host memory and above the bus's memory space; the
      // fault names the block the access came from
      {{0x48, 0xB8, 0, 0, 0, 0, 0, 0x01, 0, 0, 0x8B, 0x00},
       {"access to 0x10000000000, which no host memory or bus address holds, from the block here",
        "instruction bytes: 48 b8 00 00 00 00 00 01 00 00 8b 00"}},
      // xor ecx, ecx; div ecx
      {{0x31, 0xC9, 0xF7, 0xF1}, {"(exception vector 0 (#DE divide error)", "instruction bytes: f7 f1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says.front());
    uint64_t at = Place(c.code);
    try {
      runner_.Call(at, {});
      ADD_FAILURE() << "no fault";
    } catch (const sim::CpuFault& fault) {
      for (const char* part : c.says)
        EXPECT_NE(std::string(fault.what()).find(part), std::string::npos) << fault.what();
    }
  }
}

// A loop that makes no access never moves the clock, so the runner's bound fires the watchdog;
// one that makes accesses meets the watchdog through the clock, and a long one that ends returns.
TEST(CpuRunnerBound, LoopsWithoutAccessesEndWithTheWatchdog) {
  const struct {
    std::vector<uint8_t> code;
    const char* says;  // null: the call returns
  } cases[] = {
      {{0xEB, 0xFE}, "watchdog: the code at 0x"},               // jmp $
      {{0xE4, 0x80, 0xEB, 0xFC}, "watchdog: simulated time "},  // in al, 0x80; jmp back
      // mov ecx, 3000; out 0x80, al; dec ecx; jnz back; ret: ten times the bound in blocks
      {{0xB9, 0xB8, 0x0B, 0x00, 0x00, 0xE6, 0x80, 0xFF, 0xC9, 0x75, 0xFA, 0xC3}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says == nullptr ? "returns" : c.says);
    sim::LowMemoryPages pages;
    uint8_t* code = pages.Allocate(4096);
    std::memcpy(code, c.code.data(), c.code.size());
    sim::Bus bus;
    bus.MapHostMemory(reinterpret_cast<uintptr_t>(code), 4096);
    bus.SetWatchdog(10'000'000);  // 10 simulated ms: ten thousand reads
    sim::CpuRunner runner(bus, 300);
    runner.AddImage("Probe", reinterpret_cast<uintptr_t>(code), 4096);
    try {
      runner.Call(reinterpret_cast<uintptr_t>(code), {});
      EXPECT_EQ(c.says, nullptr) << "the loop returned";
    } catch (const sim::WatchdogExpired& expired) {
      ASSERT_NE(c.says, nullptr) << expired.what();
      EXPECT_EQ(std::string(expired.what()).rfind(c.says, 0), 0u) << expired.what();
    }
  }
}

}  // namespace
