// The chipset's embedded microcontroller, as the host sees it through the mailbox at ports
// 0x3E/0x3F (registers 0x80 command, 0x82-0x8D parameters).
//
// Present, it sets bit 2 of the chipset's status register 0xFED80E80 and claims mailbox
// registers 0x80-0x8D: a write of 0x80 is a message, made of the command and the parameter
// registers written since the previous message; kept in order for the report. Register 0x82
// then reads 0xFA, the acknowledge, from the Nth read after the command on (board option: never
// acknowledged), until the host writes it again. Absent, bit 2 is clear and the mailbox is the
// bus's plain storage.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/chipset/chipset_core.h"
#include "sim/parts/component.h"

namespace sim {

struct MicrocontrollerOptions {
  bool present = true;
  // Reads of register 0x82 after a command before it reads 0xFA; nullopt: never.
  std::optional<uint32_t> acknowledge_after_reads = 1;
};

class Microcontroller : public Component {
 public:
  static constexpr uint8_t kCommandRegister = 0x80;
  static constexpr uint8_t kFirstParameter = 0x82;
  static constexpr uint8_t kLastParameter = 0x8D;
  static constexpr uint8_t kAcknowledge = 0xFA;

  struct Message {
    uint8_t command;
    std::vector<uint8_t> parameters;  // registers 0x82 onwards, as far as they were written
    bool operator==(const Message&) const = default;
  };

  Microcontroller(ChipsetCore& core, const MicrocontrollerOptions& options);

  const std::vector<Message>& messages() const;

  void LoseStateForS3() override;
  std::optional<ReportSection> Section() override;

 private:
  class Mailbox;
  Mailbox* mailbox_;  // owned by the bus; null when absent
};

}  // namespace sim
