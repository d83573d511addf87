/*
 * Records what the host sends through the mailbox and answers its polling. When the controller is
 * present, the constructor has the bus make a Mailbox and claims its registers, so the space
 * forwards their reads and writes to it. Parameter writes gather until a command write closes them
 * into a message and starts the acknowledge countdown. Sleep clears the registers, the gathered
 * parameters and the countdown, but the message log stays for the report.
 */
#include "sim/chipset/microcontroller.h"

#include <nlohmann/json.hpp>

#include "sim/bus/bus.h"
#include "sim/parts/flat_map.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

constexpr uint32_t kMiscStatus = 0xE80;  // offset in the chipset block
constexpr uint8_t kPresentBit = 0x04;
// 0x8D - 0x80 + 1 = 14 registers, with 0x81 among them.
constexpr uint8_t kRegisterCount = Microcontroller::kLastParameter - Microcontroller::kCommandRegister + 1;

}  // namespace

class Microcontroller::Mailbox : public IndexedSpace::RegisterDevice {
 public:
  explicit Mailbox(std::optional<uint32_t> acknowledge_after) : acknowledgeAfter_(acknowledge_after) {}

  uint8_t ReadRegister(uint8_t index) override {
    if (index == kFirstParameter && pending_) {
      // A count of 1 lets one read return the stored byte and the next return 0xFA. The count then
      // rests at 0, so 0xFA repeats. A Peek of the space counts as a read too.
      if (*pending_ == 0) return kAcknowledge;
      --*pending_;
    }
    return registers_[index - kCommandRegister];
  }

  void WriteRegister(uint8_t index, uint8_t value) override {
    registers_[index - kCommandRegister] = value;
    if (index == kCommandRegister) {
      Message message{value, {}};
      // The last entry must be the highest register written, as it sets the length. Writes to 0x82
      // and 0x85 give 0x85 - 0x82 + 1 = 4 bytes, with zeros for 0x83 and 0x84.
      if (!written_.empty()) message.parameters.resize(written_.back().first - kFirstParameter + 1);
      for (const auto& [reg, byte] : written_) message.parameters[reg - kFirstParameter] = byte;
      messages_.push_back(std::move(message));
      written_.clear();
      // A count of 0 acknowledges on the first read; nullopt leaves the stored byte showing.
      pending_ = acknowledgeAfter_;
      return;
    }
    // Only the parameter registers make up a message; 0x81 (written, say, by a wide access that
    // starts at the command register) is a register of its own.
    if (index < kFirstParameter) return;
    written_[index] = value;
    // A new first parameter ends the acknowledge, so the host reads back its own byte until the
    // next command.
    if (index == kFirstParameter) pending_.reset();
  }

  void LosePower() {
    registers_ = {};
    written_.clear();
    pending_.reset();
  }
  const std::vector<Message>& messages() const { return messages_; }

 private:
  std::optional<uint32_t> acknowledgeAfter_;
  std::array<uint8_t, kRegisterCount> registers_{};
  FlatMap<uint8_t, uint8_t> written_;  // parameter registers written since the last command
  std::optional<uint32_t> pending_;    // reads of 0x82 left before it acknowledges
  std::vector<Message> messages_;
};

Microcontroller::Microcontroller(ChipsetCore& core, const MicrocontrollerOptions& options)
    : mailbox_(options.present ? &core.bus().Make<Mailbox>(options.acknowledge_after_reads) : nullptr) {
  const uint8_t status = static_cast<uint8_t>(core.Chipset().Peek(kMiscStatus, 1));
  // Only the presence bit changes; the rest of the status byte goes back as it was read.
  core.Chipset().Poke(kMiscStatus, 1, options.present ? status | kPresentBit : status & ~kPresentBit);
  if (mailbox_ != nullptr) core.Mailbox().Claim(kCommandRegister, kRegisterCount, *mailbox_);
}

const std::vector<Microcontroller::Message>& Microcontroller::messages() const {
  // Static, so the reference returned for an absent controller stays valid after the call.
  static const std::vector<Message> kNone;
  return mailbox_ != nullptr ? mailbox_->messages() : kNone;
}

void Microcontroller::LoseStateForS3() {
  if (mailbox_ != nullptr) mailbox_->LosePower();
}

std::optional<ReportSection> Microcontroller::Section() {
  std::string text = mailbox_ == nullptr ? "microcontroller: absent\n" : "microcontroller messages:";
  for (const Message& message : messages()) {
    text += " " + Hex(message.command, 2) + "(" + HexBytes(message.parameters.data(), message.parameters.size()) + ")";
  }
  if (mailbox_ != nullptr) text += messages().empty() ? " none\n" : "\n";
  return ReportSection{
      "microcontroller",
      [this] {
        // This list is built when the callback runs, so it can hold later messages than the text
        // above, and the component must still exist then.
        nlohmann::json list = nlohmann::json::array();
        for (const Message& message : messages()) {
          list.push_back({{"command", Hex(message.command, 2)},
                          {"parameters", HexBytes(message.parameters.data(), message.parameters.size())}});
        }
        return nlohmann::json{{"present", mailbox_ != nullptr}, {"messages", list}};
      },
      std::move(text)};
}

}  // namespace sim
