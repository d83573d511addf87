// Board-file key "gpp_ports": what is attached to each general-purpose root port
// (sim/chipset/gpp_ports.h, sim/chipset/gpp_root_port.h).
#include <nlohmann/json.hpp>

#include "sim/board/board_config.h"
#include "sim/board/board_file.h"

namespace sim {

namespace {

// A PCI function number has three bits, so a device has at most 8 functions; the message in
// ReadEndpoint repeats this bound as text.
constexpr size_t kMaxFunctions = 8;

// No return follows the last line, so the function relies on Fail not returning.
CapabilityList ReadCapabilityList(const BoardFileValue& value) {
  const std::string text = value.String();
  if (text == "normal") return CapabilityList::Normal;
  if (text == "next-ff") return CapabilityList::NextPointerFF;
  if (text == "looping") return CapabilityList::Looping;
  value.Fail("\"normal\", \"next-ff\" or \"looping\"");
}

PcieEndpointOptions ReadEndpoint(const BoardFileValue& value) {
  PcieEndpointOptions endpoint;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "class_code") {
          endpoint.class_code = static_cast<uint32_t>(member.Unsigned(0xFFFFFF));
        } else if (key == "function_aspm") {
          std::vector<BoardFileValue> functions = member.Elements();
          if (functions.empty() || functions.size() > kMaxFunctions)
            member.Fail("an array of 1 to 8 ASPM support values");
          // Drops any entries the options start with, so the list holds exactly the file's values:
          // [1, 3] gives two entries, in that order.
          endpoint.function_aspm.clear();
          for (const BoardFileValue& function : functions) {
            endpoint.function_aspm.push_back(static_cast<uint8_t>(function.Unsigned(3)));
          }
        } else {
          endpoint.capability_list = ReadCapabilityList(member);
        }
      },
      {"class_code", "function_aspm", "capability_list"});
  return endpoint;
}

// Starts from a fresh LinkPartner, so a member left out gets that type's default, not a value from
// earlier settings of the port.
LinkPartner ReadPartner(const BoardFileValue& value) {
  LinkPartner partner;
  value.ForEachMember(
      [&](const std::string& key, const BoardFileValue& member) {
        if (key == "link") {
          partner.kind = member.Name(ParseLinkPartnerKind,
                                     "\"none\", \"gen2\", \"fails-gen2\", \"gen1\", \"no-link\" or \"silent\"");
        } else if (key == "polls") {
          partner.polls = static_cast<uint32_t>(member.Unsigned(0xFFFFFFFF));
        } else if (key == "fail_state") {
          const uint64_t state = member.Unsigned(0x3F);
          // The bound of 0x3F alone is too wide: 0x2B passes it and is refused here.
          if (state != 0x29 && state != 0x2A) member.Fail("0x29 or 0x2A");
          partner.fail_state = static_cast<uint8_t>(state);
        } else if (key == "silent_state") {
          partner.silent_state = static_cast<uint8_t>(member.Unsigned(4));
        } else if (key == "reset_pulse") {
          partner.needs_reset_pulse = member.Bool();
        } else if (member.json().is_null()) {
          // This branch and the next serve "endpoint": null removes any endpoint LinkPartner
          // starts with, while leaving the member out keeps that default.
          partner.endpoint.reset();
        } else {
          partner.endpoint = ReadEndpoint(member);
        }
      },
      {"link", "polls", "fail_state", "silent_state", "reset_pulse", "endpoint"});
  return partner;
}

}  // namespace

void ApplyGppPortSettings(const BoardFileValue& value, BoardConfig& config) {
  std::vector<BoardFileValue> ports = value.Elements();
  // The count is checked before the loop indexes the array, so a shorter one is refused, not
  // filled up; the position in the array is the port number.
  if (ports.size() != kGppPortCount) value.Fail("an array of 4 port objects");
  for (size_t port = 0; port < kGppPortCount; ++port) config.gppPorts[port] = ReadPartner(ports[port]);
}

}  // namespace sim
