/*
 * Programs the chipset at cold boot from the configuration block, through bus accesses alone. Each
 * Install runs one Programmer, which reads the revision, reduces the block's requests to a few
 * flags, and then works through interrupts, USB, network, audio, HPET and fans in a fixed order.
 * Codec setup relies on the audio controller having been enabled just before, and the late xHCI
 * step on the same xhci_ value the USB step used. Verb lists come from tables in memory or from
 * the built-in ones, and fan settings are converted with the channels' calibration before they are
 * written.
 */
#include "sim/outside/chipset_init.h"

#include <array>
#include <cstring>
#include <vector>

namespace sim {
namespace {

// Offsets of the ChipsetConfig fields the initialisation reads.
enum ConfigField : uint16_t {
  kAudioExtraEnable = 0x03B,
  kSmbusIoBase = 0x040,
  kHpetAddress = 0x066,
  kAudioSsid = 0x08E,
  kXhciLateOption = 0x0A7,
  kChipsetVariant = 0x0A8,
  kUsbPair1Enable = 0x0F3,
  kUsbPair2Enable = 0x0F5,
  kUsbPair3Enable = 0x0F7,
  kUsbSingleEnable = 0x0F9,
  kNetDisable = 0x0FA,
  kCfgDevice5Mode = 0x0FB,
  kXhciEnable = 0x0FC,
  kAudioMode = 0x0FD,
  kCodecInitEnable = 0x0FE,
  kFrontPanelMode = 0x0FF,
  kFrontPanelPresent = 0x100,
  kAudioReg42Option = 0x101,
  kAudioSdinConfig = 0x103,
  kCodecTablePointer = 0x108,
  kFrontPanelTablePointer = 0x110,
  kHpetEnable = 0x119,
  kHpetMode = 0x123,
  kNetPinMode = 0x153,
  kNetOption = 0x154,
  kFanControlEnable = 0x221,
  kFanPm2Reg63 = 0x226,
  kThermalSensorMode = 0x227,
  kFanClockOption = 0x229,
  kFanMiscBit20Off = 0x22A,
  kFanPmB4Value = 0x22B,
  // Five records of five bytes (gain, offset, type) fill 0x277 to 0x28F, right up to the first fan
  // record at 0x290.
  kTempChannel = 0x277,
  kFanSetting = 0x290,
  kNetForceDisable = 0x31F,
};

constexpr uint64_t kChipsetBlock = 0xFED80000;
constexpr int kFans = 5;
constexpr int kFanBytes = 14;
constexpr int kChannels = 5;
constexpr int kChannelBytes = 5;

// The platform's built-in codec table: verb lists of {node, value}; node 1 carries the subsystem
// ID, every other node a pin configuration default.
struct Verb {
  uint8_t node;
  uint32_t value;
};
using VerbList = std::vector<Verb>;

const VerbList kListA = {{0x14, 0x01014010}, {0x15, 0x01011012}, {0x16, 0x01016011}, {0x17, 0x01012014},
                         {0x18, 0x01A19030}, {0x19, 0x411111F0}, {0x1A, 0x01813080}, {0x1B, 0x411111F0},
                         {0x1C, 0x411111F0}, {0x1D, 0x411111F0}, {0x1E, 0x01441150}, {0x1F, 0x01C46160}};
const VerbList kListB = {{0x11, 0x411111F0}, {0x14, 0x01014010}, {0x15, 0x01011012}, {0x16, 0x01016011},
                         {0x17, 0x01013014}, {0x18, 0x01A19030}, {0x19, 0x411111F0}, {0x1A, 0x411111F0},
                         {0x1B, 0x411111F0}, {0x1C, 0x411111F0}, {0x1D, 0x411111F0}, {0x1E, 0x01442150},
                         {0x1F, 0x01C42160}};
const VerbList kListC = {{0x14, 0x01014010}, {0x15, 0x411111F0}, {0x16, 0x411111F0}, {0x18, 0x01A19830},
                         {0x19, 0x02A19C40}, {0x1A, 0x01813031}, {0x1B, 0x02014C20}, {0x1C, 0x411111F0},
                         {0x1D, 0x411111F0}, {0x1E, 0x0144111E}, {0x1F, 0x01C46150}};
const VerbList kListD = {{0x12, 0x99A308F0}, {0x14, 0x99130010}, {0x15, 0x0121101F}, {0x16, 0x99036120},
                         {0x18, 0x01A19850}, {0x19, 0x99A309F0}, {0x1A, 0x01813051}, {0x1B, 0x0181405F},
                         {0x1D, 0x40134601}, {0x1E, 0x01442130}, {0x11, 0x99430140}, {0x20, 0x0030FFFF}};
const VerbList kListE = {{0x01, 0x8086C601}, {0x0B, 0x01014110}, {0x0C, 0x01813140}, {0x0D, 0x01A19941},
                         {0x0E, 0x411111F0}, {0x0F, 0x02214420}, {0x10, 0x02A1994E}, {0x11, 0x99330142},
                         {0x12, 0x01451130}, {0x1F, 0x411111F0}, {0x20, 0x411111F0}, {0x23, 0x411111F0}};
const VerbList kListF = {{0x11, 0x0221401F}, {0x12, 0x90170110}, {0x13, 0x511301F0}, {0x14, 0x02A15020},
                         {0x15, 0x50A301F0}, {0x16, 0x593301F0}, {0x17, 0x55A601F0}, {0x18, 0x55A601F0},
                         {0x1A, 0x91F311F0}, {0x1B, 0x014511A0}, {0x1C, 0x599301F0}};
// Sent after the codec's own list, so these two values replace whatever that list gave nodes 0x19
// and 0x1B.
const VerbList kFrontPanelList = {{0x19, 0x02A19040}, {0x1B, 0x02214020}};

// Four codec IDs share one list. An unknown ID gives null, which CodecList turns into an empty
// list, and the codec is then left as it is.
const VerbList* BuiltInList(uint32_t codecId) {
  switch (codecId) {
    case 0x10EC0880:
    case 0x10EC0882:
    case 0x10EC0883:
    case 0x10EC0885: return &kListA;
    case 0x10EC0889: return &kListB;
    case 0x10EC0262: return &kListC;
    case 0x10EC0269: return &kListD;
    case 0x10EC0861: return &kListE;
    case 0x11D41984: return &kListF;
    default: return nullptr;
  }
}

// Calibration of a temperature channel whose record in the block is empty (gain 0).
struct TempChannel {
  uint16_t gain;
  uint16_t offset;
  uint8_t type;
};
// No gain here is zero, and FanImage relies on that because it divides by the channel's gain.
constexpr TempChannel kDefaultChannels[kChannels] = {
    {0x1463, 0x6AE5, 0}, {0x1466, 0x6B2B, 0}, {0x1463, 0x6B7C, 1}, {0x1465, 0x6BBC, 2}, {0x1403, 0x6CDA, 0}};

// Interrupt routing at cold boot: PIRQ A-H to IRQ 11 and 10 in turn (PIC mode) and to I/O APIC
// inputs 16-23, the SCI to IRQ 9 in both modes.
constexpr uint8_t kPicPirqFirst = 0x00;
constexpr uint8_t kApicPirqFirst = 0x80;
constexpr int kPirqs = 8;
constexpr uint8_t kSciPic = 0x10;
constexpr uint8_t kSciApic = 0x90;
constexpr uint8_t kSciIrq = 0x09;
constexpr uint8_t kAudioRoute = 0x93;
constexpr uint8_t kAudioRouteValue = 0x10;
constexpr uint8_t kXhciRoute = 0xB5;
constexpr uint8_t kXhciRouteValue = 0x12;
constexpr uint8_t kDevice5Route = 0xA0;
constexpr uint8_t kDevice5RouteValue = 0x05;

// Bounds of the waits on devices: a device that does not answer within them is given up.
constexpr int kCommandPolls = 1000;   // 10 us each: 10 ms for an HD audio command
constexpr int kLeaveResetTries = 11;  // 1 ms each
constexpr int kEnterResetTries = 100;
constexpr int kSmbusPolls = 1000;  // 10 us each

class Programmer {
 public:
  Programmer(Bus& bus, const ChipsetDriver::ConfigBlock& config) : bus_(bus), config_(config) {}

  void Run() {
    // Read first, because the USB, late xHCI and thermal sensor steps pick register values by
    // revision.
    revision_ = static_cast<uint8_t>(PciRead(0x14, 0, 0x08, 1));
    // Has to precede the steps that test netDisabled_, fanControl_, device5_ or xhci_; until it
    // runs, these hold their initial values.
    ApplyVariantAndStraps();
    MemModify(0x300, 1, 0xFF, 0x1E);
    RouteInterrupts();
    UsbEnables();
    NetworkEnable();
    AudioControllerEnable();
    PciModify(0x18, 1, 0xBC, 1, 0x7F, 0x80);  // northbridge 00:18.1
    CodecSetup();
    HpetBase();
    FanStep();
    MemModify(0x256, 1, 0x00, 0x16);
    LateXhci();
  }

 private:
  uint8_t Byte(uint16_t offset) const { return config_[offset]; }
  // Copies up to 8 bytes into the low end of a zeroed value, which reads them as little-endian on
  // a little-endian host. Going through memcpy allows odd offsets such as 0x277.
  uint64_t Field(uint16_t offset, size_t bytes) const {
    uint64_t value = 0;
    std::memcpy(&value, config_.data() + offset, bytes);
    return value;
  }

  void Stall(uint64_t microseconds) { bus_.Advance(microseconds * 1000); }

  // Reaches bus 0 only: 00:14.2 register 0x2C becomes the base plus 0xA0000 (0x14 << 15), 0x2000
  // (2 << 12) and 0x2C, that is offset 0xA202C.
  static uint64_t ConfigAddress(uint8_t device, uint8_t function, uint16_t reg) {
    return Bus::kEnhancedConfigBase | (uint64_t{device} << 15) | (uint64_t{function} << 12) | reg;
  }
  uint32_t PciRead(uint8_t device, uint8_t function, uint16_t reg, uint8_t bytes) {
    return static_cast<uint32_t>(bus_.MemRead(ConfigAddress(device, function, reg), bytes));
  }
  void PciWrite(uint8_t device, uint8_t function, uint16_t reg, uint8_t bytes, uint32_t value) {
    bus_.MemWrite(ConfigAddress(device, function, reg), bytes, value);
  }
  void PciModify(uint8_t device, uint8_t function, uint16_t reg, uint8_t bytes, uint32_t andMask, uint32_t orValue) {
    PciWrite(device, function, reg, bytes, (PciRead(device, function, reg, bytes) & andMask) | orValue);
  }
  // A register of the chipset block, by its offset from 0xFED80000.
  void MemModify(uint32_t offset, uint8_t bytes, uint32_t andMask, uint32_t orValue) {
    // The register is read even when andMask is 0 and the old value is dropped, so the trace shows
    // a read before each such write.
    const uint64_t at = kChipsetBlock + offset;
    bus_.MemWrite(at, bytes, (bus_.MemRead(at, bytes) & andMask) | orValue);
  }
  void Route(uint8_t index, uint8_t value) {
    // The index port selects the routing byte that the data port then writes, so the two writes
    // must stay together and in this order.
    bus_.IoWrite(0xC00, 1, index);
    bus_.IoWrite(0xC01, 1, value);
  }
  uint8_t Pm2Read(uint8_t index) {
    bus_.IoWrite(0xCD0, 1, index);
    return static_cast<uint8_t>(bus_.IoRead(0xCD1, 1));
  }
  void Pm2Write(uint8_t index, uint8_t value) {
    bus_.IoWrite(0xCD0, 1, index);
    bus_.IoWrite(0xCD1, 1, value);
  }
  uint8_t StrapByte(uint8_t index) {
    // Bit 5 of 0x3C8 is set only around the strap access. The index has to be in 0x3D8 before the
    // strap is read from 0x3D9.
    MemModify(0x3C8, 1, 0xDF, 0x20);
    bus_.MemWrite(kChipsetBlock + 0x3D8, 1, index);
    const uint8_t value = static_cast<uint8_t>(bus_.MemRead(kChipsetBlock + 0x3D9, 1));
    MemModify(0x3C8, 1, 0xDF, 0x00);
    return value;
  }

  // The chip variant and the straps limit what the block asks for.
  void ApplyVariantAndStraps() {
    // Variant 7 turns off the network, fan control and logical device 5 whatever the block asks.
    // It leaves xHCI alone, which only the strap can override.
    const bool reduced = Byte(kChipsetVariant) == 7;
    netDisabled_ = reduced || Byte(kNetDisable) != 0 || Byte(kNetForceDisable) == 1;
    fanControl_ = !reduced && Byte(kFanControlEnable) != 0;
    device5_ = !reduced && Byte(kCfgDevice5Mode) != 0;
    xhci_ = Byte(kXhciEnable);
    // Both low strap bits set force xHCI off. UsbEnables reads the strap again, because a zero
    // xhci_ no longer tells whether the block or the strap caused it.
    if ((StrapByte(0x18) & 0x03) == 0x03) xhci_ = 0;
  }

  void RouteInterrupts() {
    for (int pirq = 0; pirq < kPirqs; ++pirq) {
      Route(static_cast<uint8_t>(kPicPirqFirst + pirq), pirq % 2 == 0 ? 0x0B : 0x0A);
      Route(static_cast<uint8_t>(kApicPirqFirst + pirq), static_cast<uint8_t>(0x10 + pirq));
    }
    Route(kSciPic, kSciIrq);
    Route(kSciApic, kSciIrq);
    // With device5_ false the routing byte is not written at all, so it keeps its present value
    // rather than being cleared.
    if (device5_) Route(kDevice5Route, kDevice5RouteValue);
  }

  void UsbEnables() {
    MemModify(0x3F0, 2, 0xFFFB, 0x0384);
    // Each pair flag of 1 sets two adjacent bits and the single flag sets bit 6: all four at 1
    // give 3 + 12 + 48 + 64 = 0x7F.
    uint8_t enables = static_cast<uint8_t>(3 * Byte(kUsbPair1Enable) + 12 * Byte(kUsbPair2Enable) +
                                           48 * Byte(kUsbPair3Enable) + 64 * Byte(kUsbSingleEnable));
    // With xHCI on, bits 4 and 5 (the third pair) are dropped and bit 7 is set, so 0x7F becomes
    // 0xCF. With xHCI off, only bit 7 is cleared.
    enables = xhci_ != 0 ? static_cast<uint8_t>((enables & 0xCF) | 0x80) : static_cast<uint8_t>(enables & 0x7F);
    MemModify(0x3EF, 1, 0x00, enables);
    MemModify(0x3EE, 1, 0xFB, 0);
    // Stricter than the test above: an xhci_ of 2 sets bit 7 of the enables but skips this
    // register list and takes the other branch.
    if (xhci_ == 1) {
      const bool revision11 = revision_ == 0x11;
      XhciModify(0x00000094, 0xFFFFFC00, 0x21);
      XhciModify(0x000000D4, 0xFFFFFC00, 0x21);
      XhciModify(0x00000098, 0xFFFFFFC0, 0x0A);
      XhciModify(0x000000D8, 0xFFFFFFC0, 0x0A);
      XhciModify(0x00000000, 0xF8FFFFFF, 0x07000000);
      XhciModify(0x4000000C, 0xFFFFF0FF, revision11 ? 0x000 : 0x200);
      XhciModify(0x40000008, 0xFFFF00FF, revision11 ? 0x1500 : 0x0F00);
    } else if ((StrapByte(0x18) & 0x03) != 0x03) {
      MemModify(0x1C00, 4, 0xF0FFFBFF, 0);
    }
  }
  void XhciModify(uint32_t index, uint32_t andMask, uint32_t orValue) {
    // Both functions of device 0x10 get the same change. The index in 0x48 selects what 0x4C reads
    // and writes, so it is written for each function before its data register is touched.
    for (uint8_t function = 0; function < 2; ++function) {
      PciWrite(0x10, function, 0x48, 4, index);
      PciWrite(0x10, function, 0x4C, 4, (PciRead(0x10, function, 0x4C, 4) & andMask) | orValue);
    }
  }
  void LateXhci() {
    if (xhci_ != 1) return;
    if (revision_ == 0x11) Route(kXhciRoute, kXhciRouteValue);
    if (Byte(kXhciLateOption) == 0) return;
    MemModify(0x1C00, 4, 0xFFDFFFFF, 0x200000);
    const uint64_t at = kChipsetBlock + 0x3ED;
    // Only a bit that is already set is pulsed: cleared in one write and set again in the next,
    // with the other bits kept. A clear bit stays clear, and the two writes must not be merged.
    if ((bus_.MemRead(at, 1) & 0x10) == 0) return;
    bus_.MemWrite(at, 1, bus_.MemRead(at, 1) & ~uint64_t{0x10});
    bus_.MemWrite(at, 1, bus_.MemRead(at, 1) | 0x10);
  }

  void NetworkEnable() {
    if (netDisabled_) {
      // A set bit 0 of 0x3F6 is the disabled state; the pin functions below are then left
      // untouched.
      MemModify(0x3F6, 1, 0xFE, 0x01);
      return;
    }
    MemModify(0x3F6, 1, 0xFE, 0);
    MemModify(0xD6B, 1, 0, 0x00);
    MemModify(0xD75, 1, 0, 0x01);
    MemModify(0xDA6, 1, 0, 0x01);
    MemModify(0xDB5, 1, 0, 0x01);
    // Pin modes 0 to 3 land in bits 5 and 6, which the mask has just cleared: mode 2 gives 0x40.
    MemModify(0x3F8, 1, 0x9F, (Byte(kNetPinMode) * 32) & 0xFF);
    MemModify(0x3F6, 1, 0xF7, Byte(kNetOption) == 1 ? 0x08 : 0);
  }

  void HpetBase() {
    if (Byte(kHpetEnable) != 1) return;
    MemModify(0x350, 4, 0xFFFFF800, static_cast<uint32_t>(Field(kHpetAddress, 4)));
    // Replaces the low 11 bits alone, so the upper bits written just before survive and any low
    // bits of the address field are dropped.
    MemModify(0x350, 4, 0xFFFFF800, Byte(kHpetMode) != 0 ? 0x03 : 0x1F);
  }

  void AudioControllerEnable() {
    if (Byte(kAudioMode) == 2) {
      MemModify(0x3EB, 1, 0xFE, 0);
      return;
    }
    MemModify(0x3EB, 1, 0xFE, 0x01);
    if (Byte(kAudioExtraEnable) != 0) {
      PciModify(0x14, 2, 0x44, 4, 0xFFFFFEFF, 0x100);
      PciModify(0x14, 2, 0x60, 4, 0xFFFEFFFF, 0x10000);
    }
  }

  void CodecSetup() {
    if (Byte(kAudioMode) == 2) return;
    // Sets bit 1 of the PCI command register, memory space decoding, without which the
    // controller's registers behind the BAR would not answer.
    PciModify(0x14, 2, 0x04, 1, 0xFD, 0x02);
    const uint32_t ssid = static_cast<uint32_t>(Field(kAudioSsid, 4));
    if (ssid != 0) PciModify(0x14, 2, 0x2C, 4, 0, ssid);
    uint32_t bar = PciRead(0x14, 2, 0x10, 4);
    // Zero means that no address was assigned, and all ones is what a read of an absent device
    // gives. Either way the controller is shut down at the end, even in audio mode 1.
    bool usable = bar != 0 && bar != 0xFFFFFFFF;
    if (usable) {
      bar &= 0xFFFFC000;
      const uint8_t sdinConfig = Byte(kAudioSdinConfig);
      for (uint32_t line = 0; line < 4; ++line) {
        const bool codecLine = ((sdinConfig >> (2 * line)) & 3) == 2;
        MemModify(0x1A7 + line, 1, 0, codecLine ? 0x3E : 0x00);
        MemModify(0xDA7 + line, 1, 0, codecLine ? 0x00 : 0x01);
      }
      Route(kAudioRoute, kAudioRouteValue);
      // A controller that stays in reset ends the setup here, so neither the reset loop nor the
      // shutdown below runs.
      if (!LeaveReset(bar)) return;
      Stall(1000);
      const uint16_t present = static_cast<uint16_t>(bus_.MemRead(bar + 0x0E, 2));
      // One answering codec on any of the four lines is enough to go on; the loop then handles the
      // lines the block configures, not the lines that answered.
      if ((present & 0x0F) != 0) {
        for (uint8_t line = 0; line < 4; ++line) {
          if (((sdinConfig >> (2 * line)) & 3) == 2) InitialiseCodec(bar, line);
        }
      } else if (Byte(kAudioMode) != 1) {
        // Audio mode 1 keeps the controller enabled without a codec. In the other modes reaching
        // this point it is switched off below.
        usable = false;
      }
    }
    if (usable) {
      // The controller goes back into reset once the codecs are programmed. Bit 0 is read back
      // before each try, and the loop gives up after 100 tries.
      for (int tries = 0; tries < kEnterResetTries && (bus_.MemRead(bar + 0x08, 1) & 1) != 0; ++tries) {
        bus_.MemWrite(bar + 0x0C, 2, 0);
        bus_.MemWrite(bar + 0x08, 1, bus_.MemRead(bar + 0x08, 1) & 0xFE);
      }
      if (Byte(kAudioReg42Option) == 1) PciModify(0x14, 2, 0x42, 1, 0xFF, 0x03);
    } else {
      // Clearing the whole command register stops decoding before bit 0 of 0x3EB, which
      // AudioControllerEnable had set, is cleared.
      PciModify(0x14, 2, 0x04, 2, 0, 0);
      MemModify(0x3EB, 1, 0xFE, 0);
    }
  }
  bool LeaveReset(uint64_t bar) {
    for (int tries = 0; tries < kLeaveResetTries; ++tries) {
      // Bit 0 is written again on each try, not only polled. Eleven tries of 1 ms bound the wait
      // to 11 ms.
      bus_.MemWrite(bar + 0x08, 1, bus_.MemRead(bar + 0x08, 1) | 0x01);
      Stall(1000);
      if ((bus_.MemRead(bar + 0x08, 1) & 0x01) != 0) return true;
    }
    return false;
  }
  void InitialiseCodec(uint64_t bar, uint8_t line) {
    if (Byte(kCodecInitEnable) != 1) return;
    // Asks node 0 of the codec on this line for its ID, which is read from 0x64 after a fixed 600
    // us rather than by polling.
    bus_.MemWrite(bar + 0x60, 4, 0x000F0000 | (uint32_t{line} << 28));
    Stall(600);
    const uint32_t codecId = static_cast<uint32_t>(bus_.MemRead(bar + 0x64, 4));
    const VerbList list = CodecList(codecId);
    // A codec without a list of its own gets no front panel verbs either.
    if (list.empty()) return;
    SendVerbs(bar, line, list);
    const uint8_t frontPanelMode = Byte(kFrontPanelMode);
    // Mode 1 never sends the front panel verbs and mode 2 always does; the other modes send them
    // only if the block reports a panel.
    if (frontPanelMode == 1) return;
    if (frontPanelMode == 2 || Byte(kFrontPanelPresent) == 1) {
      const uint64_t table = TablePointer(kFrontPanelTablePointer);
      SendVerbs(bar, line, table == 0 ? kFrontPanelList : ReadVerbList(table));
    }
  }
  // The block's pointer field, 0 when it selects the built-in table.
  uint64_t TablePointer(uint16_t field) const {
    // Two values select the built-in table: 0, and 0xFFFFFFFF with the upper half zero. A field of
    // 64 one bits is taken as an address.
    const uint64_t pointer = Field(field, 8);
    return pointer == 0xFFFFFFFF ? 0 : pointer;
  }
  VerbList CodecList(uint32_t codecId) {
    const uint64_t table = TablePointer(kCodecTablePointer);
    if (table == 0) {
      const VerbList* list = BuiltInList(codecId);
      return list == nullptr ? VerbList{} : *list;
    }
    // Records are 12 bytes, a 4-byte codec ID and an 8-byte list address. Once the block names a
    // table, a codec missing from it gets no list; the built-in lists are not tried.
    for (uint64_t entry = table;; entry += 12) {
      uint8_t bytes[12];
      if (!bus_.DmaRead(entry, bytes, sizeof bytes)) return {};
      uint32_t id = 0;
      uint64_t list = 0;
      std::memcpy(&id, bytes, 4);
      std::memcpy(&list, bytes + 4, 8);
      // Tested before the match, so a codec ID that reads as all ones ends the search and never
      // selects a record.
      if (id == 0xFFFFFFFF) return {};
      if (id == codecId) return ReadVerbList(list);
    }
  }
  VerbList ReadVerbList(uint64_t address) {
    VerbList list;
    for (uint64_t entry = address;; entry += 5) {
      uint8_t bytes[5];
      // A node byte of 0xFF ends the list. A failed read does too, and the entries gathered so far
      // are still used. The bytes 14 10 40 01 01 give node 0x14 and value 0x01014010.
      if (!bus_.DmaRead(entry, bytes, sizeof bytes) || bytes[0] == 0xFF) return list;
      uint32_t value = 0;
      std::memcpy(&value, bytes + 1, 4);
      list.push_back({bytes[0], value});
    }
  }
  void SendVerbs(uint64_t bar, uint8_t line, const VerbList& list) {
    for (const Verb& verb : list) {
      const uint32_t setVerb = verb.node == 1 ? 0x720 : 0x71C;
      for (uint32_t k = 0; k < 4; ++k) {
        // A controller that stays busy drops the rest of this list, so a value may be left partly
        // written. The caller does not learn of it.
        if (!WaitCommandReady(bar)) return;
        const uint32_t command = (uint32_t{line} << 28) | (uint32_t{verb.node} << 20) | ((setVerb + k) << 8) |
                                 ((verb.value >> (8 * k)) & 0xFF);
        bus_.MemWrite(bar + 0x60, 4, command);
        Stall(60);
      }
    }
  }
  bool WaitCommandReady(uint64_t bar) {
    for (int poll = 0; poll < kCommandPolls; ++poll) {
      if ((bus_.MemRead(bar + 0x68, 4) & 1) == 0) return true;
      Stall(10);
    }
    return false;
  }

  void FanStep() {
    for (uint32_t offset : {0x4B2u, 0x4B3u, 0x491u, 0x492u}) MemModify(offset, 1, 0, 0x55);
    for (uint32_t offset : {0x400u, 0x410u, 0x420u, 0x430u, 0x440u}) MemModify(offset, 1, 0, 0x06);
    for (uint32_t offset : {0x466u, 0x46Bu, 0x470u, 0x475u, 0x47Au}) MemModify(offset, 1, 0, 0x01);
    MemModify(0x4E6, 1, 0xFF, 0x02);
    MemModify(0x4F8, 1, 0, 0x05);
    MemModify(0x4F9, 1, 0, 0x06);
    MemModify(0x4FF, 1, 0, 0x42);
    MemModify(0x4E9, 1, 0, 0xFF);
    MemModify(0x4EB, 1, 0, 0x1F);
    MemModify(0x4EF, 1, 0, 0x0A);
    MemModify(0x4FB, 1, 0, 0x00);
    if (Byte(kFanClockOption) != 0) {
      MemModify(0xE50, 4, 0xFFFFF7FF, 0);
    } else {
      MemModify(0xE50, 4, 0xFFFFF7FF, 0x800);
      MemModify(0x3B4, 4, 0xFF0FFFFF, uint32_t{Byte(kFanPmB4Value)} << 20);
    }
    MemModify(0xE50, 4, 0xFFEFFFFF, Byte(kFanMiscBit20Off) == 0 ? 0x100000 : 0);
    // The registers above are written on each run; the fan images, channel types and temperature
    // sensor need fan control.
    if (!fanControl_) return;
    const std::array<TempChannel, kChannels> channels = Channels();
    const int32_t gain = FanGain();
    const bool sensorMode = Byte(kThermalSensorMode) == 1;
    for (int fan = 0; fan < kFans; ++fan) {
      // Only fan 0 can take its temperatures directly, since ThermalSensor sets up one sensor,
      // under the same mode test.
      const std::array<uint8_t, kFanBytes> image = FanImage(fan, channels, gain, sensorMode && fan == 0);
      // Each fan owns a block of 16 indexes and 14 are written: byte 5 of fan 3 goes to index
      // 0x35, while 0x3E and 0x3F are left alone.
      for (int j = 0; j < kFanBytes; ++j) Pm2Write(static_cast<uint8_t>(0x10 * fan + j), image[j]);
    }
    Pm2Write(0x63, Byte(kFanPm2Reg63));
    uint8_t typeA = Pm2Read(0xF8);
    uint8_t typeB = Pm2Read(0xF9);
    // Channels 0 to 4 use bits 3 to 7. With the default calibration, channel 2 sets 0x20 in 0xF8
    // and channel 3 sets 0x40 in 0xF9. Bits are only added, so those already set stay.
    for (int c = 0; c < kChannels; ++c) {
      if (channels[c].type == 1) typeA |= static_cast<uint8_t>(1 << (c + 3));
      if (channels[c].type == 2) typeB |= static_cast<uint8_t>(1 << (c + 3));
    }
    Pm2Write(0xF8, typeA);
    Pm2Write(0xF9, typeB);
    ThermalSensor();
  }
  int32_t FanGain() {
    // Without bit 7 the gain is the neutral 0x200. Otherwise the low seven bits act as a signed
    // trim around it: 0x85 gives 0x205, and 0xC5 gives 0x1C5.
    const uint8_t r = Pm2Read(0xEA);
    if ((r & 0x80) == 0) return 0x200;
    return (r & 0x40) != 0 ? r + 0x100 : (r & 0x3F) + 0x200;
  }
  std::array<TempChannel, kChannels> Channels() const {
    std::array<TempChannel, kChannels> channels{};
    for (int c = 0; c < kChannels; ++c) {
      const uint16_t at = static_cast<uint16_t>(kTempChannel + kChannelBytes * c);
      channels[c] = {static_cast<uint16_t>(Field(at, 2)), static_cast<uint16_t>(Field(at + 2, 2)), Byte(at + 4)};
      // A zero gain replaces the whole record, including any offset and type the block gave, and
      // keeps the later divisions by gain from dividing by zero.
      if (channels[c].gain == 0) channels[c] = kDefaultChannels[c];
    }
    return channels;
  }
  // Fan settings (duties in percent, temperatures in the platform's units) as register values.
  std::array<uint8_t, kFanBytes> FanImage(int fan, const std::array<TempChannel, kChannels>& channels, int32_t gain,
                                          bool direct) const {
    std::array<uint8_t, kFanBytes> image{};
    const uint16_t at = static_cast<uint16_t>(kFanSetting + kFanBytes * fan);
    for (int j = 0; j < kFanBytes; ++j) image[j] = Byte(static_cast<uint16_t>(at + j));
    // Byte 0 of the image picks the channel; an index of 5 or more falls back to channel 0,
    // although the byte itself is written out unchanged.
    const TempChannel& channel = channels[image[0] < kChannels ? image[0] : 0];
    // Percent to 256ths: 50 becomes 128. 100 is handled apart because 256 would wrap to 0 in a
    // byte.
    for (int j : {3, 4}) image[j] = image[j] == 100 ? 0xFF : static_cast<uint8_t>(image[j] * 256 / 100);
    const auto word = [&](int j) { return static_cast<uint16_t>(image[j] | (image[j + 1] << 8)); };
    // The three temperatures are read before store overwrites their bytes, and after the duties
    // were scaled, since the slope needs the scaled duty.
    const uint16_t t0 = word(6);
    const uint16_t low = word(8);
    const uint16_t high = word(10);
    // Duty steps per degree from low to high: a duty of 128 with low 40 and high 72 gives 128 / 32
    // = 4. The comparison also keeps the divisor above zero.
    auto slope = static_cast<uint8_t>(low < high ? (256 - image[3]) / (high - low) : 0 - image[3]);
    // Rescales the slope to the channel's units: 4 with gain 0x200 and channel gain 0x1463 gives
    // 40000 * 512 / 5219 / 512, cut to 7.
    if (!direct) slope = static_cast<uint8_t>(slope * 10000 * gain / int32_t{channel.gain} / 512);
    // Direct readings put whole units in the high byte, so 40 becomes 0x2800. Otherwise, 40 with
    // gain 0x200, channel gain 0x1463 and offset 0x6AE5 gives 31365 * 51200 / 5219 = 307700, and
    // shifted right by 3 that is 0x963E.
    const auto convert = [&](uint16_t t) {
      if (direct) return static_cast<uint16_t>(t * 256);
      const auto scaled =
          static_cast<int32_t>((uint32_t{t} * 100 + channel.offset) * 100 * static_cast<uint32_t>(gain));
      return static_cast<uint16_t>((scaled / int32_t{channel.gain}) >> 3);
    };
    const auto store = [&](int j, uint16_t value) {
      image[j] = static_cast<uint8_t>(value);
      image[j + 1] = static_cast<uint8_t>(value >> 8);
    };
    store(6, convert(t0));
    // Only six bits of the slope are kept, and they replace the block's byte 5.
    image[5] = slope & 0x3F;
    store(8, convert(low));
    store(10, convert(high));
    return image;
  }

  // The temperature sensor at SMBus address 0x4C, programmed when fan 0 takes its temperatures
  // directly; otherwise the sensor's alert and the monitor's sensor input are left off.
  void ThermalSensor() {
    const auto smbus = static_cast<uint16_t>(Field(kSmbusIoBase, 2));
    if (Byte(kThermalSensorMode) != 1) {
      bus_.IoWrite(smbus + 0x14, 1, 0x00);
      MemModify(0x32E, 1, 0xF9, 0);
      MemModify(0x492, 1, 0xF7, 0);
      return;
    }
    bus_.IoWrite(smbus + 0x16, 1, 0x01);
    // Without an answer the sensor is not programmed and the monitor's sensor input is not
    // switched on.
    if (!WaitSmbus(smbus + 0x16, 0xFF, true)) return;
    MemModify(0x32E, 1, 0xF9, 0x04);
    const bool revision11 = revision_ == 0x11;
    bus_.IoWrite(smbus + 0x00, 1, 0xFF);
    bus_.IoWrite(smbus + 0x02, 1, 0x08);
    bus_.IoWrite(smbus + 0x03, 1, 0x09);
    // 0x98 is the sensor address 0x4C shifted left by one with the write bit; 0x99 further down is
    // the same address for reading.
    bus_.IoWrite(smbus + 0x04, 1, 0x98);
    bus_.IoWrite(smbus + 0x05, 1, revision11 ? 0x00 : 0x20);
    bus_.IoWrite(smbus + 0x02, 1, 0x48);
    // The result is ignored: after at most 10 ms the sequence goes on even if the bit never
    // clears.
    WaitSmbus(smbus, 0x01, false);
    bus_.IoWrite(smbus + 0x02, 1, revision11 ? 0x09 : 0x08);
    bus_.IoWrite(smbus + 0x03, 1, revision11 ? 0x01 : 0x10);
    bus_.IoWrite(smbus + 0x04, 1, 0x99);
    if (revision11) bus_.IoWrite(smbus + 0x14, 1, 0x0F);
    // Revision 0x11 has had its own value written above, and revisions below it get neither
    // sequence.
    if (revision_ >= 0x12) {
      bus_.IoWrite(smbus + 0x14, 1, 0x80);
      bus_.IoWrite(smbus + 0x17, 1, 0x01);
      bus_.IoWrite(smbus + 0x14, 1, 0x81);
    }
    MemModify(0x492, 1, 0xF7, 0x08);
    // Written last, as the counterpart of the 1 that opened the sequence.
    bus_.IoWrite(smbus + 0x16, 1, 0x00);
  }
  // Polls `port` until its `mask` bits are set (or clear); false when they never get there.
  bool WaitSmbus(uint16_t port, uint8_t mask, bool set) {
    for (int poll = 0; poll < kSmbusPolls; ++poll) {
      // One set bit of the mask is enough for "set", so 0xFF waits for any nonzero value, while
      // "clear" needs all the mask's bits to be zero.
      if (((bus_.IoRead(port, 1) & mask) != 0) == set) return true;
      Stall(10);
    }
    return false;
  }

  Bus& bus_;
  // A reference, so the block must outlive the Programmer, and table addresses have to be stored
  // in it before Run.
  const ChipsetDriver::ConfigBlock& config_;
  uint8_t revision_ = 0;
  bool netDisabled_ = false;
  bool fanControl_ = false;
  bool device5_ = false;
  // Keeps the block's value rather than a flag, because its users test it both against 0 and
  // against 1.
  uint8_t xhci_ = 0;
};

}  // namespace

void PlatformChipsetInit::Install(Firmware& firmware) {
  (void)firmware;
  // A new Programmer each time, so no revision or strap result carries over from an earlier
  // Install.
  Programmer(bus_, config_).Run();
}

}  // namespace sim
