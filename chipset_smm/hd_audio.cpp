#include "chipset_smm/hd_audio.h"

#include "chipset_smm/bounded_wait.h"
#include "chipset_smm/codec_verb_tables.h"
#include "foundation/register_table.h"
#include "foundation/smram_ranges.h"

namespace {

constexpr UINT8 kAudioModeKeepEnabled = 1;
constexpr UINT8 kAudioModeDisabled = 2;
constexpr UINT8 kFrontPanelNever = 1;
constexpr UINT8 kFrontPanelAlways = 2;

// Bit 0: the controller is enabled in the chipset.
constexpr UINT32 kAudioEnableRegister = 0xFED803EB;

constexpr PciAddress kAudioCommand = MakePciAddress(0, 0x14, 2, 0x04);
constexpr PciAddress kAudioBar = MakePciAddress(0, 0x14, 2, 0x10);
constexpr PciAddress kAudioSubsystemId = MakePciAddress(0, 0x14, 2, 0x2C);
constexpr PciAddress kAudioReg42 = MakePciAddress(0, 0x14, 2, 0x42);
constexpr PciAddress kAudioReg44 = MakePciAddress(0, 0x14, 2, 0x44);
constexpr PciAddress kAudioReg60 = MakePciAddress(0, 0x14, 2, 0x60);
constexpr UINT32 kBarAddressMask = 0xFFFFC000;
constexpr UINT32 kBarSize = 0x4000;

// Controller registers, offsets from BAR0.
constexpr UINT32 kGctl = 0x08;
constexpr UINT32 kWakeEn = 0x0C;
constexpr UINT32 kStateSts = 0x0E;
constexpr UINT32 kImmediateCommand = 0x60;
constexpr UINT32 kImmediateResponse = 0x64;
constexpr UINT32 kImmediateStatus = 0x68;
constexpr UINT8 kGctlOutOfReset = 0x01;
constexpr UINT32 kImmediateBusy = 0x01;
constexpr UINT16 kStateStsCodecs = 0x0F;

// Pin bytes of the four SDIN lines, line i at base + i: the first selects the audio function,
// the second the pin's alternative setting.
constexpr UINT32 kSdinPinSelectBase = 0xFED801A7;
constexpr UINT32 kSdinPinControlBase = 0xFED80DA7;
constexpr UINT8 kSdinLines = 4;
constexpr UINT8 kSdinCodec = 2;  // AudioSdinConfig field value: a codec sits on the line

constexpr UINT16 kRouteIndexPort = 0xC00;
constexpr UINT16 kRouteDataPort = 0xC01;
constexpr UINT8 kAudioRouteIndex = 0x93;
constexpr UINT8 kAudioRouteValue = 0x10;

constexpr UINT32 kLeaveResetAttempts = 11;
constexpr UINT32 kResetStallUs = 1000;
constexpr UINT32 kVendorIdStallUs = 600;
constexpr UINT32 kVerbStallUs = 60;

constexpr UINT32 kGetVendorIdVerb = 0x000F0000;  // node 0, get parameter 0
constexpr UINT32 kSetPinConfigVerb = 0x71C;      // + k: byte k of the configuration default
constexpr UINT32 kSetSubsystemIdVerb = 0x720;    // + k: byte k of the subsystem ID
constexpr UINT8 kSubsystemIdNode = 1;

// The producer's tables: codec table entries {u32 codec ID, u64 verb-list address} ending with
// ID 0xFFFFFFFF; verb lists of {u8 node, u32 value} ending with node 0xFF.
constexpr UINT64 kBuiltInTablePointer = 0x00000000FFFFFFFF;  // as 0: use the built-in table
constexpr UINT32 kCodecTableEnd = 0xFFFFFFFF;
constexpr UINT8 kVerbListEnd = 0xFF;
constexpr UINT32 kCodecEntryBytes = 12;
constexpr UINT32 kVerbEntryBytes = 5;
// A table without its end marker is not followed past these counts.
constexpr UINTN kMaxCodecTableEntries = 64;
constexpr UINTN kMaxVerbListEntries = 256;

const ChipsetConfig* AsConfig(const void* Context) {
  return static_cast<const ChipsetConfig*>(Context);
}
bool AudioDisabled(const void* Context) {
  return AsConfig(Context)->AudioMode == kAudioModeDisabled;
}
bool AudioWanted(const void* Context) {
  return !AudioDisabled(Context);
}
bool AudioExtraWanted(const void* Context) {
  return AudioWanted(Context) && AsConfig(Context)->AudioExtraEnable != 0;
}

constexpr RegisterRow kControllerEnableRows[] = {
    ModifyRow(RegisterSpace::kMem, kAudioEnableRegister, kWidth8, 0xFE, 0x00, AudioDisabled),
    ModifyRow(RegisterSpace::kMem, kAudioEnableRegister, kWidth8, 0xFE, 0x01, AudioWanted),
    ModifyRow(RegisterSpace::kPci, kAudioReg44, kWidth32, 0xFFFFFEFF, 0x100, AudioExtraWanted),
    ModifyRow(RegisterSpace::kPci, kAudioReg60, kWidth32, 0xFFFEFFFF, 0x10000, AudioExtraWanted),
};

// Decoding off and the controller disabled in the chipset.
constexpr RegisterRow kControllerDisableRows[] = {
    ModifyRow(RegisterSpace::kPci, kAudioCommand, kWidth16, 0x0000, 0x0000),
    ModifyRow(RegisterSpace::kMem, kAudioEnableRegister, kWidth8, 0xFE, 0x00),
};

UINT8 ReadGctl(UINT32 Bar) {
  UINT8 gctl = 0;
  MemRead(Bar + kGctl, kWidth8, &gctl);
  return gctl;
}

// Sends the four verbs that carry Value into Node of the codec on SDIN line Sdin, byte 0 first.
// Returns false when the interface stayed busy past the wait bound: the verb is not written and
// the caller abandons the rest of its list, so a stuck interface costs one bound per list, not
// one per verb.
bool SendVerbEntry(UINT32 Bar, UINT8 Sdin, UINT8 Node, UINT32 Value) {
  const UINT32 verbBase = Node == kSubsystemIdNode ? kSetSubsystemIdVerb : kSetPinConfigVerb;
  for (UINT32 k = 0; k < 4; ++k) {
    const bool idle = WaitUntil(
        [Bar] {
          UINT32 status = 0;
          MemRead(Bar + kImmediateStatus, kWidth32, &status);
          return (status & kImmediateBusy) == 0;
        },
        kDeviceWaitBoundUs);
    if (!idle) {
      NoteWaitExpired("HD audio verb interface idle", Bar + kImmediateStatus);
      return false;
    }
    const UINT32 verb = (static_cast<UINT32>(Sdin) << 28) | (static_cast<UINT32>(Node) << 20) | ((verbBase + k) << 8) |
                        ((Value >> (8 * k)) & 0xFF);
    MemWrite(Bar + kImmediateCommand, kWidth32, &verb);
    Stall(kVerbStallUs);
  }
  return true;
}

void SendBuiltInVerbs(const CodecVerbList& List, UINT8 Sdin, UINT32 Bar) {
  for (UINTN i = 0; i < List.Count; ++i) {
    if (!SendVerbEntry(Bar, Sdin, List.Entries[i].Node, List.Entries[i].Value)) return;
  }
}

// The producer's tables are named by physical address and may have been rewritten by the
// operating system before this resume. Their bytes are read through the access layer and only
// where they lie wholly below 4 GiB (the layer's memory operations take 32-bit addresses) and
// wholly outside SMRAM.
bool ProducerBytesReadable(UINT64 Address, UINT32 Length) {
  return Address <= 0x100000000ull - Length && IsBufferOutsideSmram(Address, Length);
}

UINT8 ReadProducer8(UINT64 Address) {
  UINT8 value = 0;
  MemRead(static_cast<UINT32>(Address), kWidth8, &value);
  return value;
}

UINT32 ReadProducer32(UINT64 Address) {
  UINT32 value = 0;
  MemRead(static_cast<UINT32>(Address), kWidth32, &value);
  return value;
}

// The number of entries of the producer's verb list at Address before its end marker (at most
// kMaxVerbListEntries), or false when an entry or the marker fails the check: such a list is
// treated as no list at all, so no part of it is sent.
bool MeasureProducerVerbList(UINT64 Address, UINTN* Count) {
  for (UINTN i = 0; i < kMaxVerbListEntries; ++i) {
    const UINT64 entry = Address + i * kVerbEntryBytes;
    if (!ProducerBytesReadable(entry, 1)) return false;
    if (ReadProducer8(entry) == kVerbListEnd) {
      *Count = i;
      return true;
    }
    if (!ProducerBytesReadable(entry, kVerbEntryBytes)) return false;
  }
  *Count = kMaxVerbListEntries;
  return true;
}

void SendProducerVerbs(UINT64 Address, UINT8 Sdin, UINT32 Bar) {
  UINTN count = 0;
  if (!MeasureProducerVerbList(Address, &count)) return;
  for (UINTN i = 0; i < count; ++i) {
    const UINT64 entry = Address + i * kVerbEntryBytes;
    if (!SendVerbEntry(Bar, Sdin, ReadProducer8(entry), ReadProducer32(entry + 1))) return;
  }
}

bool IsBuiltInPointer(UINT64 Pointer) {
  return Pointer == 0 || Pointer == kBuiltInTablePointer;
}

enum class ProducerLookup { kFound, kNotListed, kUnreadable };

// Looks CodecId up in the producer's codec table. Every entry up to the end marker (at most
// kMaxCodecTableEntries; a longer table ends there) must pass the check, else the whole table
// is unreadable and the built-in table serves in its place.
ProducerLookup FindProducerCodec(UINT64 Table, UINT32 CodecId, UINT64* VerbList) {
  bool found = false;
  for (UINTN i = 0; i < kMaxCodecTableEntries; ++i) {
    const UINT64 entry = Table + i * kCodecEntryBytes;
    if (!ProducerBytesReadable(entry, 4)) return ProducerLookup::kUnreadable;
    const UINT32 entryId = ReadProducer32(entry);
    if (entryId == kCodecTableEnd) break;
    if (!ProducerBytesReadable(entry, kCodecEntryBytes)) return ProducerLookup::kUnreadable;
    if (!found && entryId == CodecId) {
      found = true;
      *VerbList = MemRead64(entry + 4);
    }
  }
  return found ? ProducerLookup::kFound : ProducerLookup::kNotListed;
}

// Sends the verb list the codec table gives for CodecId; false when the table does not list
// the codec.
bool SendCodecVerbs(UINT64 TablePointer, UINT32 CodecId, UINT8 Sdin, UINT32 Bar) {
  if (!IsBuiltInPointer(TablePointer)) {
    UINT64 verbList = 0;
    switch (FindProducerCodec(TablePointer, CodecId, &verbList)) {
      case ProducerLookup::kFound: SendProducerVerbs(verbList, Sdin, Bar); return true;
      case ProducerLookup::kNotListed: return false;
      case ProducerLookup::kUnreadable: break;
    }
  }
  const BuiltInCodec* codec = FindBuiltInCodec(CodecId);
  if (codec == nullptr) return false;
  SendBuiltInVerbs(codec->Verbs, Sdin, Bar);
  return true;
}

void SendFrontPanelVerbs(UINT64 ListPointer, UINT8 Sdin, UINT32 Bar) {
  if (IsBuiltInPointer(ListPointer)) {
    SendBuiltInVerbs(kBuiltInFrontPanelVerbs, Sdin, Bar);
  } else {
    SendProducerVerbs(ListPointer, Sdin, Bar);
  }
}

// Identifies the codec on SDIN line Sdin by its vendor ID and sends it its verbs.
void InitializeCodec(const ChipsetConfig* Config, UINT8 Sdin, UINT32 Bar) {
  if (Config->CodecInitEnable != 1) return;
  const UINT32 request = kGetVendorIdVerb | (static_cast<UINT32>(Sdin) << 28);
  MemWrite(Bar + kImmediateCommand, kWidth32, &request);
  Stall(kVendorIdStallUs);
  UINT32 codecId = 0;
  MemRead(Bar + kImmediateResponse, kWidth32, &codecId);

  if (!SendCodecVerbs(Config->CodecTablePointer, codecId, Sdin, Bar)) return;
  if (Config->FrontPanelMode == kFrontPanelNever) return;
  if (Config->FrontPanelMode == kFrontPanelAlways || Config->FrontPanelPresent == 1) {
    SendFrontPanelVerbs(Config->FrontPanelTablePointer, Sdin, Bar);
  }
}

UINT8 SdinField(const ChipsetConfig* Config, UINT8 Line) {
  return static_cast<UINT8>((Config->AudioSdinConfig >> (2 * Line)) & 0x03);
}

void ConfigureSdinPins(ChipsetConfig* Config) {
  for (UINT8 i = 0; i < kSdinLines; ++i) {
    Config->AudioSdinPin[i] = SdinField(Config, i);
    const bool codec = Config->AudioSdinPin[i] == kSdinCodec;
    MemModify(kSdinPinSelectBase + i, kWidth8, 0x00, codec ? 0x3E : 0x00);
    MemModify(kSdinPinControlBase + i, kWidth8, 0x00, codec ? 0x00 : 0x01);
  }
}

// Up to eleven attempts of 1 ms to take the controller out of reset.
bool LeaveReset(UINT32 Bar) {
  for (UINT32 attempt = 0; attempt < kLeaveResetAttempts; ++attempt) {
    MemModify(Bar + kGctl, kWidth8, 0xFF, kGctlOutOfReset);
    Stall(kResetStallUs);
    if ((ReadGctl(Bar) & kGctlOutOfReset) != 0) return true;
  }
  NoteWaitExpired("HD audio controller out of reset", Bar + kGctl);
  return false;
}

// Puts the controller back into reset for the operating system's driver. A controller that
// never shows bit 0 clear is left as it is once the wait bound has passed.
void EnterReset(UINT32 Bar) {
  const bool inReset = WaitUntil(
      [Bar] {
        const UINT16 noWake = 0;
        MemWrite(Bar + kWakeEn, kWidth16, &noWake);
        MemModify(Bar + kGctl, kWidth8, 0xFE, 0x00);
        return (ReadGctl(Bar) & kGctlOutOfReset) == 0;
      },
      kDeviceWaitBoundUs);
  if (!inReset) NoteWaitExpired("HD audio controller in reset", Bar + kGctl);
}

}  // namespace

void EnableAudioController(const ChipsetConfig* Config) {
  ApplyRegisterRows(kControllerEnableRows, Config);
}

void SetupAudioCodecs(ChipsetConfig* Config) {
  if (Config->AudioMode == kAudioModeDisabled) return;
  PciModify(kAudioCommand, kWidth8, 0xFD, 0x02);  // memory decoding on
  if (Config->AudioSsid != 0) PciModify(kAudioSubsystemId, kWidth32, 0, Config->AudioSsid);

  UINT32 bar = 0;
  PciRead(kAudioBar, kWidth32, &bar);
  bool usable = bar != 0 && bar != 0xFFFFFFFF;
  if (usable) {
    bar &= kBarAddressMask;
    // The operating system may have moved the BAR: a register block that overlaps SMRAM is
    // never touched, and the controller is treated as having no usable BAR.
    usable = IsBufferOutsideSmram(bar, kBarSize);
  }
  if (usable) {
    ConfigureSdinPins(Config);
    IoWrite(kRouteIndexPort, kWidth8, &kAudioRouteIndex);
    IoWrite(kRouteDataPort, kWidth8, &kAudioRouteValue);
    // A controller that will not leave reset stays enabled, untouched by anything below.
    if (!LeaveReset(bar)) return;
    Stall(kResetStallUs);
    UINT16 stateSts = 0;
    MemRead(bar + kStateSts, kWidth16, &stateSts);
    if ((stateSts & kStateStsCodecs) != 0) {
      for (UINT8 sdin = 0; sdin < kSdinLines; ++sdin) {
        if (SdinField(Config, sdin) == kSdinCodec) InitializeCodec(Config, sdin, bar);
      }
    } else if (Config->AudioMode != kAudioModeKeepEnabled) {
      usable = false;
    }
  }

  if (usable) {
    EnterReset(bar);
    if (Config->AudioReg42Option == 1) PciModify(kAudioReg42, kWidth8, 0xFF, 0x03);
  } else {
    ApplyRegisterRows(kControllerDisableRows);
    ApplyRegisterRows(kControllerDisableRows);
  }
}
