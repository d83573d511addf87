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
    const char* says;
  } cases[] = {
      {{0x0F, 0x0B}, "cpu fault in Probe+0x"},  // ud2
      {{0x0F, 0x0B}, "instruction bytes: 0f 0b"},
      // mov rax, 1 TiB; jmp rax: nothing is there, and the fault names where the jump went
      {{0x48, 0xB8, 0, 0, 0, 0, 0, 0x01, 0, 0, 0xFF, 0xE0},
       "at 0x10000000000 (jump to 0x10000000000, which holds no code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    uint64_t at = Place(c.code);
    try {
      runner_.Call(at, {});
      ADD_FAILURE() << "no fault";
    } catch (const sim::CpuFault& fault) {
      EXPECT_NE(std::string(fault.what()).find(c.says), std::string::npos) << fault.what();
    }
  }
}

}  // namespace
