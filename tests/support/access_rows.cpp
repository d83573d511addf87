/*
 * Compares a recorded bus trace with a list of expected register accesses written as rows.
 * RegisterAccesses first thins the trace, dropping writes that merely select an index and the
 * targets a test ignores. Expand turns a row into the steps it should leave in that trace, and
 * MatchRowAt compares those steps with the accesses from one position on. MatchesRows wants rows
 * and accesses to pair up with nothing left over, while ContainsRowsInOrder tolerates other
 * accesses between rows. Both advance by a row's number of steps, so Expand has to yield exactly
 * one step per kept access.
 */
#include "tests/support/access_rows.h"

#include <algorithm>
#include <sstream>

namespace test_support {
namespace {

using Op = AccessRow::Op;
using Space = AccessRow::Space;

// A memory address from here up to, but not including, the end is a configuration access. The 256
// MiB give each of 256 buses 1 MiB.
constexpr uint32_t kConfigWindowBase = 0xE0000000;
constexpr uint32_t kConfigWindowEnd = 0xF0000000;
// The top three bits of such an address choose the space and the remaining 29 the register within
// it.
constexpr uint32_t kAbSpaceMask = 0xE0000000;
constexpr uint32_t kAbRegisterMask = 0x1FFFFFFF;
// Packed the way PciTarget reads it: 0x00A3 splits into device 0x14 and function 3.
constexpr uint32_t kCfgPortBaseAddress = 0x00A300A4;  // 00:14.3 register 0xA4
constexpr uint8_t kCfgPortEnterKey = 0x5A;
constexpr uint8_t kCfgPortExitKey = 0xA5;
// Caps both the table MatchesRows prints and the list of following accesses in
// ContainsRowsInOrder.
constexpr size_t kLinesAfterFirstDifference = 24;

// The index ports whose writes only select a register of their pair.
const char* const kIndexPortTargets[] = {"io:0CF8", "io:0CD6", "io:0CD0", "io:0CD8", "io:0C00", "io:0CD4", "io:003E"};

// One access a row expects. Values: kFixed compares `value`; kAny takes anything; kOld takes
// the read into the row's old value (byte `byte`, or all of it when byte is kWhole); kNew
// compares with (old AND mask) OR value, or that byte of it.
struct Step {
  // kNew depends on the kOld steps of the same row, so these have to come first in the step list.
  enum class Value : uint8_t { kFixed, kAny, kOld, kNew };
  static constexpr uint8_t kWhole = 0xFF;
  char op;
  std::string target;
  uint8_t width;
  Value kind;
  uint32_t value = 0;
  uint8_t byte = kWhole;
};

// Unpacks bus from bits 31:24, device from 23:19, function from 18:16 and register from 11:0.
// 0x00A300A4 becomes "pci:00:14.3:0A4". The text has to equal the trace's own target, since
// matching compares strings.
std::string PciTarget(uint32_t address) {
  return "pci:" + sim::HexDigits(address >> 24, 2) + ":" + sim::HexDigits((address >> 19) & 0x1F, 2) + "." +
         sim::HexDigits((address >> 16) & 7, 1) + ":" + sim::HexDigits(address & 0xFFF, 3);
}

std::string MemTarget(uint32_t address) {
  if (address >= kConfigWindowBase && address < kConfigWindowEnd) {
    // In the window the bus starts at bit 20, the device at 15 and the function at 12, so the
    // fields are moved to the packed layout. 0xE00A30A4 gives the same target as the packed
    // address 0x00A300A4, and a row may use either form.
    const uint32_t offset = address - kConfigWindowBase;
    return PciTarget(((offset >> 20) & 0xFF) << 24 | ((offset >> 15) & 0x1F) << 19 | ((offset >> 12) & 7) << 16 |
                     (offset & 0xFFF));
  }
  return "mem:" + sim::HexDigits(address, 8);
}

// A space expanded byte by byte needs a name here. It must start with a lowercase letter, because
// Describe capitalises it by arithmetic on that letter.
const char* IndexedName(Space space) {
  switch (space) {
    case Space::kPm: return "pm";
    case Space::kPm2: return "pm2";
    case Space::kRoute: return "route";
    case Space::kCd4: return "cd4";
    case Space::kMbox: return "mbox";
    default: return "";
  }
}

uint32_t WidthMask(uint8_t bytes) {
  // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
  return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

// A whole-register access: one read, one write, or a read and a write for a modify.
void AddWholeAccess(std::vector<Step>& steps, const AccessRow& row, const std::string& target, uint8_t width) {
  switch (row.op) {
    case Op::kRead:
      steps.push_back({'r', target, width, row.value_checked ? Step::Value::kFixed : Step::Value::kAny, row.value});
      break;
    // The value is cut to the access width: 0x1234 written with width 1 is expected as 0x34.
    case Op::kWrite: steps.push_back({'w', target, width, Step::Value::kFixed, row.value & WidthMask(width)}); break;
    case Op::kModify:
      steps.push_back({'r', target, width, Step::Value::kOld});
      steps.push_back({'w', target, width, Step::Value::kNew});
      break;
  }
}

// An indexed space: one data access per byte, reads of a modify before its writes.
void AddByteAccesses(std::vector<Step>& steps, const AccessRow& row) {
  const uint8_t bytes = row.bits / 8;
  auto target = [&](uint8_t i) {
    // The cast wraps the register number within a byte, so the byte after 0xFF is 0x00.
    return std::string(IndexedName(row.space)) + ":" + sim::HexDigits(static_cast<uint8_t>(row.reg + i), 2);
  };
  // A write skips this loop and a read skips the next one, while a modify passes through both. A
  // 16-bit modify at 0x20 thus expects reads of 0x20 and 0x21, then writes of 0x20 and 0x21.
  for (uint8_t i = 0; i < bytes && row.op != Op::kWrite; ++i) {
    if (row.op == Op::kModify) {
      steps.push_back({'r', target(i), 1, Step::Value::kOld, 0, i});
    } else {
      // The lowest byte belongs to the lowest register: 0x1234 at 0x20 means 0x34 in 0x20 and 0x12
      // in 0x21.
      steps.push_back({'r', target(i), 1, row.value_checked ? Step::Value::kFixed : Step::Value::kAny,
                       (row.value >> (8 * i)) & 0xFF});
    }
  }
  for (uint8_t i = 0; i < bytes && row.op != Op::kRead; ++i) {
    if (row.op == Op::kModify) {
      steps.push_back({'w', target(i), 1, Step::Value::kNew, 0, i});
    } else {
      steps.push_back({'w', target(i), 1, Step::Value::kFixed, (row.value >> (8 * i)) & 0xFF});
    }
  }
}

std::vector<Step> Expand(const AccessRow& row) {
  std::vector<Step> steps;
  const uint8_t bytes = row.bits / 8;
  switch (row.space) {
    case Space::kPci: AddWholeAccess(steps, row, PciTarget(row.reg), bytes); break;
    case Space::kMem: AddWholeAccess(steps, row, MemTarget(row.reg), bytes); break;
    case Space::kIo: AddWholeAccess(steps, row, "io:" + sim::HexDigits(row.reg, 4), bytes); break;
    case Space::kAb: {
      uint32_t data = row.reg;
      // In these two spaces a modify goes through a pointer and data pair: the register number is
      // written to the pointer once, then the data register is read and written. For 0x40000090
      // that is a write of 0x90 to 0x40000038, followed by a read and a write of 0x4000003C. Plain
      // reads and writes, and modifies in other spaces, name the register itself.
      if (row.op == Op::kModify) {
        const uint32_t space = row.reg & kAbSpaceMask;
        if (space == 0x00000000 || space == 0x40000000) {
          const uint32_t pointer = space == 0 ? 0x00000030 : 0x40000038;
          data = space == 0 ? 0x00000034 : 0x4000003C;
          steps.push_back({'w', "ab:" + sim::HexDigits(pointer, 8), 4, Step::Value::kFixed, row.reg & kAbRegisterMask});
        }
      }
      // These accesses are four bytes wide whatever the row's bits say.
      AddWholeAccess(steps, row, "ab:" + sim::HexDigits(data, 8), 4);
      break;
    }
    case Space::kPm:
    case Space::kPm2:
    case Space::kRoute:
    case Space::kCd4:
    case Space::kMbox: AddByteAccesses(steps, row); break;
    case Space::kCfgPort: {
      const std::string target = "cfgport:" + sim::HexDigits(row.reg, 2);
      const std::string base = PciTarget(kCfgPortBaseAddress);
      // Each data access is preceded by a two-byte read of the base address, so a modify takes
      // four steps: base, read, base, write. The index write between base and data is no step
      // because RegisterAccesses removes it.
      if (row.op != Op::kWrite) {
        steps.push_back({'r', base, 2, Step::Value::kAny});
        steps.push_back({'r', target, 1, row.op == Op::kModify ? Step::Value::kOld : Step::Value::kAny});
      }
      if (row.op != Op::kRead) {
        steps.push_back({'r', base, 2, Step::Value::kAny});
        steps.push_back(
            {'w', target, 1, row.op == Op::kModify ? Step::Value::kNew : Step::Value::kFixed, row.value & 0xFF});
      }
      break;
    }
    case Space::kCfgPortKey: {
      // IoModify of the base port with AND 0x00, after the base lookup.
      const std::string port = "io:" + sim::HexDigits(row.reg, 4);
      steps.push_back({'r', PciTarget(kCfgPortBaseAddress), 2, Step::Value::kAny});
      // With an AND of zero nothing of the old value survives, so the read may return anything and
      // the write carries just the key.
      steps.push_back({'r', port, 1, Step::Value::kAny});
      steps.push_back({'w', port, 1, Step::Value::kFixed, row.value});
      break;
    }
  }
  return steps;
}

std::string Text(const sim::Access& access) {
  std::ostringstream text;
  text << access.op << ' ' << access.target << ' ' << int{access.width} << ' '
       << sim::FormatValue(access.value, access.width) << "  #" << access.seq;
  return text.str();
}

// How the row's steps compare with the accesses from `at`: one verdict and text per step.
struct RowMatch {
  // The two vectors run parallel to the row's steps, including steps for which the trace has no
  // access left; MatchesRows indexes them by step number.
  bool ok = true;
  std::vector<bool> step_ok;
  std::vector<std::string> step_text;
};

RowMatch MatchRowAt(const AccessRow& row, const std::vector<Step>& steps, const std::vector<sim::Access>& seen,
                    size_t at) {
  RowMatch match;
  uint32_t old_value = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    // Past the end of the trace there is no access, so the step fails but still gets its text for
    // the table.
    const sim::Access* access = at + i < seen.size() ? &seen[at + i] : nullptr;
    const bool same_place =
        access != nullptr && access->op == step.op && access->target == step.target && access->width == step.width;
    // Left empty when any value will do. Operation, target and width must agree even then.
    std::optional<uint32_t> expected;
    switch (step.kind) {
      case Step::Value::kFixed: expected = step.value; break;
      case Step::Value::kAny: break;
      case Step::Value::kOld:
        if (same_place) {
          const uint32_t value = static_cast<uint32_t>(access->value);
          // The bytes of a modify are gathered by OR into a value that starts at zero, byte 1
          // going to bits 15:8. This works because each byte is read once per row.
          old_value |= step.byte == Step::kWhole ? value : value << (8 * step.byte);
        }
        break;
      case Step::Value::kNew: {
        // Mask and value apply to the whole register before a byte is picked. If the reads gave
        // 0x34 and 0x12, mask 0xFF00 and value 0x0056 make 0x1256, so the writes must be 0x56 and
        // then 0x12.
        const uint32_t updated = (old_value & row.mask) | row.value;
        expected = step.byte == Step::kWhole ? updated & WidthMask(step.width) : (updated >> (8 * step.byte)) & 0xFF;
        break;
      }
    }
    const bool ok = same_place && (!expected || access->value == *expected);
    std::string text = std::string(1, step.op) + ' ' + step.target + ' ' + std::to_string(step.width) + ' ' +
                       (expected ? sim::FormatValue(*expected, step.width) : std::string("*"));
    match.ok = match.ok && ok;
    match.step_ok.push_back(ok);
    match.step_text.push_back(std::move(text));
  }
  return match;
}

std::string Pad(std::string text, size_t width) {
  // Longer text is kept whole, which shifts the columns after it but loses nothing.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

constexpr size_t kRowColumn = 44;
constexpr size_t kStepColumn = 30;

// A leading "! " marks a step that did not match.
std::string Line(bool ok, const std::string& row, const std::string& step, const std::string& seen) {
  return std::string(ok ? "  " : "! ") + Pad(row, kRowColumn) + Pad(step, kStepColumn) + "| " + seen + "\n";
}

}  // namespace

std::string AccessRow::Describe() const {
  // Indexed by the numeric value of op, so the order must follow the Op enumeration.
  static const char* const kOpNames[] = {"Rd", "Wr", "Mod"};
  if (space == Space::kCfgPortKey) {
    // Any value other than the enter key is shown as a lock.
    return std::string(value == kCfgPortEnterKey ? "CfgPortUnlock(" : "CfgPortLock(") + sim::HexDigits(reg, 4) + ")";
  }
  std::ostringstream text;
  std::string name;
  std::string where;
  switch (space) {
    case Space::kPci:
      // The "pci:" prefix is cut off, since the name already says it. A modify then reads like
      // PciMod(00:14.3:0A4, 8, AND 0xF0, OR 0x04).
      name = "Pci";
      where = PciTarget(reg).substr(4);
      break;
    case Space::kMem:
      // Shows the address as the row gives it, even inside the configuration window, where the
      // expected step shows a pci target instead.
      name = "Mem";
      where = sim::HexDigits(reg, 8);
      break;
    case Space::kIo:
      name = "Io";
      where = sim::HexDigits(reg, 4);
      break;
    case Space::kAb:
      name = "Ab";
      where = sim::HexDigits(reg, 8);
      break;
    case Space::kCfgPort:
      name = "CfgPort";
      where = sim::HexDigits(reg, 2);
      break;
    case Space::kCfgPortKey: break;
    default:
      name = IndexedName(space);
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      where = sim::HexDigits(reg, 2);
      break;
  }
  text << name << kOpNames[static_cast<int>(op)] << '(' << where;
  if (space != Space::kAb) text << ", " << int{bits};
  if (op == Op::kModify) text << ", AND 0x" << sim::HexDigits(mask, 2) << ", OR 0x" << sim::HexDigits(value, 2);
  // A read whose value is not checked shows no value, which sets it apart from one that expects
  // zero.
  if (op == Op::kWrite || (op == Op::kRead && value_checked)) text << ", 0x" << sim::HexDigits(value, 2);
  text << ')';
  return text.str();
}

namespace {

uint32_t PciLocation(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg) {
  // Builds the packed form PciTarget takes apart. The fields are not masked here: a device above
  // 31 or a function above 7 would spill into the field next to it.
  return uint32_t{bus} << 24 | uint32_t{device} << 19 | uint32_t{function} << 16 | reg;
}

}  // namespace

// Without a value the read matches whatever was returned; the overload with a value compares it.
AccessRow PciRd(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits) {
  return AccessRow{Op::kRead, Space::kPci, PciLocation(bus, device, function, reg), bits, 0, 0, false};
}
AccessRow PciRd(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits, uint32_t value) {
  return AccessRow{Op::kRead, Space::kPci, PciLocation(bus, device, function, reg), bits, 0, value, true};
}
AccessRow PciWr(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits, uint32_t value) {
  return AccessRow{Op::kWrite, Space::kPci, PciLocation(bus, device, function, reg), bits, 0, value, true};
}
AccessRow PciMod(uint8_t bus, uint8_t device, uint8_t function, uint16_t reg, uint8_t bits, uint32_t mask,
                 uint32_t value) {
  // The mask holds the bits to keep and the value those to set afterwards, as in (old AND mask) OR
  // value.
  return AccessRow{Op::kModify, Space::kPci, PciLocation(bus, device, function, reg), bits, mask, value, true};
}
AccessRow CfgPortUnlock(uint16_t base) {
  // A single row that Expand turns into three accesses: the base lookup, a read of the port and
  // the write of the key.
  return AccessRow{Op::kWrite, Space::kCfgPortKey, base, 8, 0, kCfgPortEnterKey, true};
}
AccessRow CfgPortLock(uint16_t base) {
  return AccessRow{Op::kWrite, Space::kCfgPortKey, base, 8, 0, kCfgPortExitKey, true};
}

std::vector<sim::Access> RegisterAccesses(const std::vector<sim::Access>& trace, const AccessFilter& filter) {
  std::vector<sim::Access> kept;
  // Walks the unfiltered trace, because recognising a configuration port index takes the access
  // directly after it, whether or not that one is kept.
  for (size_t i = 0; i < trace.size(); ++i) {
    const sim::Access& access = trace[i];
    // The access numbered from_seq itself is kept.
    if (access.seq < filter.from_seq) continue;
    if (filter.phase && access.phase != *filter.phase) continue;
    // Reads of an index port stay in the result; only writes are dropped as index selections.
    if (access.op == 'w') {
      const bool index_port = std::any_of(std::begin(kIndexPortTargets), std::end(kIndexPortTargets),
                                          [&](const char* t) { return access.target == t; });
      // The configuration port's index lies wherever its base says: it is the port write that
      // the data access right after it names.
      const bool cfg_port_index =
          access.target.rfind("io:", 0) == 0 && i + 1 < trace.size() && trace[i + 1].target.rfind("cfgport:", 0) == 0;
      if (index_port || cfg_port_index) continue;
    }
    // Entries are prefixes of the target, so "pci:00:14.3" leaves out all registers of that
    // function.
    const bool ignored = std::any_of(filter.ignore.begin(), filter.ignore.end(),
                                     [&](const std::string& p) { return access.target.rfind(p, 0) == 0; });
    if (!ignored) kept.push_back(access);
  }
  return kept;
}

::testing::AssertionResult MatchesRows(const std::vector<sim::Access>& seen, const std::vector<AccessRow>& expected) {
  std::string table;
  size_t at = 0;
  size_t lines_after_difference = 0;
  bool differs = false;
  size_t first_difference = 0;
  auto add_line = [&](bool ok, const std::string& row, const std::string& step, const std::string& access) {
    // Counting starts with the first row that differs. Suppressed lines are counted too, which is
    // how the end of the function knows whether to print the ellipsis.
    if (differs && lines_after_difference++ >= kLinesAfterFirstDifference) return;
    table += Line(ok, row, step, access);
  };
  // Matching continues after a difference without looking for a new alignment, so one extra or
  // absent access can make all later rows show as different. The first reported row is the one to
  // look at.
  for (size_t r = 0; r < expected.size(); ++r) {
    const std::vector<Step> steps = Expand(expected[r]);
    const RowMatch match = MatchRowAt(expected[r], steps, seen, at);
    if (!match.ok && !differs) {
      differs = true;
      first_difference = r;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
      // The row's description stands on its first step only; the lines below it belong to the same
      // row.
      add_line(match.step_ok[i], i == 0 ? expected[r].Describe() : "", match.step_text[i],
               at + i < seen.size() ? Text(seen[at + i]) : "(none)");
    }
    at += steps.size();
  }
  // All rows matched but accesses remain. The index one past the last row stands for this case in
  // the message.
  if (at < seen.size() && !differs) {
    differs = true;
    first_difference = expected.size();
  }
  for (; at < seen.size(); ++at) add_line(false, "(no row)", "", Text(seen[at]));
  if (!differs) return ::testing::AssertionSuccess();
  if (lines_after_difference > kLinesAfterFirstDifference) table += "  ...\n";
  return ::testing::AssertionFailure() << "the accesses differ from the rows at row " << first_difference << " ("
                                       << (first_difference < expected.size()
                                               ? expected[first_difference].Describe()
                                               : std::string("accesses after the last row"))
                                       << "):\n"
                                       << Line(true, "expected row", "expected access", "seen access") << table;
}

::testing::AssertionResult ContainsRowsInOrder(const std::vector<sim::Access>& seen,
                                               const std::vector<AccessRow>& expected) {
  std::string found;
  size_t at = 0;
  for (size_t r = 0; r < expected.size(); ++r) {
    const std::vector<Step> steps = Expand(expected[r]);
    // Takes the earliest place where the whole row fits, its steps directly after one another.
    // Since a row's length is fixed, the earliest start also leaves the most room for the rows
    // that follow.
    size_t position = at;
    while (position < seen.size() && !MatchRowAt(expected[r], steps, seen, position).ok) ++position;
    // Reached also when the trace is empty or ends in the middle of the row.
    if (position >= seen.size()) {
      std::string after;
      for (size_t i = at; i < seen.size() && i < at + kLinesAfterFirstDifference; ++i) {
        after += "    " + Text(seen[i]) + "\n";
      }
      return ::testing::AssertionFailure()
             << "row " << r << " " << expected[r].Describe() << " is not among the accesses "
             << (at == 0 ? std::string("seen") : "after " + Text(seen[at - 1])) << "\n"
             << "  rows found:\n"
             << (found.empty() ? "    (none)\n" : found) << "  the accesses that follow:\n"
             << (after.empty() ? "    (none)\n" : after);
    }
    found += "    " + Pad(expected[r].Describe(), kRowColumn) + "at " + Text(seen[position]) + "\n";
    // The next search begins behind the matched steps, so two rows cannot share an access.
    at = position + steps.size();
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> ExpiredWaits(const sim::TraceLog& trace) {
  std::vector<std::string> waits;
  for (const sim::Note& note : trace.Notes()) {
    // Other kinds of note are passed over; an empty result means that no wait in the trace ran
    // out.
    if (note.kind == sim::NoteKind::WaitExpired) {
      waits.push_back(note.text + " at " + sim::FormatAddress(sim::Space::Mem, note.reg));
    }
  }
  return waits;
}

}  // namespace test_support
