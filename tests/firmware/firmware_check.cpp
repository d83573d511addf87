// The firmware-check application: started by real UEFI firmware as the removable drive's boot
// program, it supplies what the board's own firmware would (CMOS access over the RTC, a flash
// volume holding the ROM data table, the setup engine's variables and their CMOS backups),
// loads the unchanged metal images from the same drive, checks what each did through the real
// services and devices, and powers the machine off. Every check is one "CHECK" line on COM1.
#include "foundation/driver_tables.h"
#include "platform/driver_model.h"
#include "platform/guids.h"
#include "platform/loaded_image.h"
#include "platform/pci.h"
#include "rom_table/rom_table.h"
#include "setup_support/oprom_policy.h"
#include "tests/firmware/check_data.h"
#include "tests/firmware/rom_volume.h"
#include "tests/firmware/rtc_cmos.h"
#include "tests/firmware/serial_log.h"

namespace {

// Setup: byte 39 allows network option ROMs, byte 40 mass-storage ones (0 = must not run).
constexpr UINTN kSetupSize = 64;
// SupplyPlatform writes 0 here and OpromPolicyDxe must then refuse network controllers, which
// CheckOpromPolicy confirms.
constexpr UINTN kSetupNetworkByte = 39;
constexpr UINTN kSetupStorageByte = 40;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// ZIVARERediz: two 16-byte password fields and one byte more. Field 0 is empty (its words sum
// to 0) and has an intact backup; field 1 holds a password and must be left as it is.
constexpr UINTN kPasswordRecordSize = 33;
// The bytes add up to 420 + 548 = 968 = 0x03C8, so WriteBackupTokens stores 0x03 and 0xC8 as the
// checksum. Changing a byte here changes that checksum with it.
constexpr UINT8 kBackupBytes[16] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
constexpr UINT8 kFieldOnePassword[16] = {0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x64, 0x00,
                                         0x65, 0x00, 0x66, 0x00, 0x67, 0x00, 0x68, 0x00};

// MYGUID as a tool left it; the CMOS mirror starts cleared.
constexpr UINT8 kMyGuidRecord[9] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xC1};

constexpr UINT8 kPciClassMassStorage = 0x01;
constexpr UINT8 kPciClassNetwork = 0x02;
// Top byte of the three-byte PCI class code at 0x09-0x0B, so a one-byte read is enough to tell
// network from storage.
constexpr UINT32 kPciBaseClassRegister = 0x0B;
// The 16-bit command register, which holds the I/O, memory and bus-master enables; it must be read
// as a UINT16.
constexpr UINT32 kPciCommandRegister = 0x04;

// Stands in for EFI_OPEN_PROTOCOL_INFORMATION_ENTRY when CheckFirewireBinding walks the firmware's
// array, so field order and sizes must match the UEFI layout exactly.
struct OpenInfoEntry {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
// 8 + 8 + 4 + 4 bytes with 64-bit handles; any other size would make entries[e] step to the wrong
// place.
static_assert(sizeof(OpenInfoEntry) == 24);

// Usable only after FirmwareCheckEntry has called CaptureDriverTables, as is Rt().
EFI_BOOT_SERVICES* Bs() {
  return gDriverTables.BootServices;
}
EFI_RUNTIME_SERVICES* Rt() {
  return gDriverTables.RuntimeServices;
}

bool BytesEqual(const void* a, const void* b, UINTN n) {
  return CompareBytes(a, b, n) == 0;
}

// ---- what the board's firmware supplies ---------------------------------------------------

EfiStatus WriteBackupTokens(const UINT16* byteTokens, UINT16 highToken, UINT16 lowToken) {
  // A 16-bit sum is needed because sixteen bytes can add up to as much as 4080, which is more than
  // one byte holds; the high and low halves go to separate tokens.
  UINT16 sum = 0;
  for (UINTN i = 0; i < 16; ++i) {
    gRtcCmosAccess.WriteToken(&gRtcCmosAccess, byteTokens[i], kBackupBytes[i]);
    sum = static_cast<UINT16>(sum + kBackupBytes[i]);
  }
  gRtcCmosAccess.WriteToken(&gRtcCmosAccess, highToken, static_cast<UINT8>(sum >> 8));
  return gRtcCmosAccess.WriteToken(&gRtcCmosAccess, lowToken, static_cast<UINT8>(sum));
}

// Puts every input in place before the first driver is loaded, because the drivers are started
// straight afterwards. A failed step clears ok but does not stop the later ones, so the log shows
// the result of each. The caller runs the checks only when the result is true.
bool SupplyPlatform(EFI_HANDLE driveHandle) {
  bool ok = true;
  EfiStatus status = InstallRtcCmosAccess();
  LogStatusLine("supply-cmos", "CmosAccess over the RTC installed", status);
  ok &= status == EFI_SUCCESS;

  // Zeroing the mirror makes the later match in CheckFirewireMirror meaningful: values left in
  // CMOS by an earlier run cannot pass for a fresh copy. The calls go to the object directly and
  // do not look up the installed protocol.
  for (UINTN k = 0; k < 9; ++k) {
    gRtcCmosAccess.WriteToken(&gRtcCmosAccess, static_cast<UINT16>(kGuidMirrorFirstToken + kGuidMirrorTokenStride * k),
                              0x00);
  }
  status =
      WriteBackupTokens(kFirstPasswordBackupTokens, kFirstPasswordChecksumHighToken, kFirstPasswordChecksumLowToken);
  LogStatusLine("supply-backups", "password backup tokens written to CMOS", status);
  ok &= status == EFI_SUCCESS;

  // Everything starts at 1, then the two option-ROM bytes are set explicitly, so network is the
  // only setting that is off.
  UINT8 setup[kSetupSize] = {};
  FillBytes(setup, 0x01, kSetupSize);
  setup[kSetupNetworkByte] = 0;
  setup[kSetupStorageByte] = 1;
  status = Rt()->SetVariable(u"Setup", &kSetupVariableGuid, kNvBsRt, kSetupSize, setup);
  LogStatusLine("supply-setup", "Setup written (network option ROMs off, storage on)", status);
  ok &= status == EFI_SUCCESS;

  // Layout: bytes 0-15 are field 0 and stay zero, bytes 16-31 are field 1, and byte 32 is a
  // marker. CheckPasswordRestore expects the first part replaced and the other two untouched.
  UINT8 passwords[kPasswordRecordSize] = {};
  CopyBytes(passwords + 16, kFieldOnePassword, 16);
  passwords[32] = 0x5A;
  status = Rt()->SetVariable(u"ZIVARERediz", &kZivareredizVariableGuid, kNvBsRt, kPasswordRecordSize, passwords);
  LogStatusLine("supply-passwords", "ZIVARERediz written with field 0 empty", status);
  ok &= status == EFI_SUCCESS;

  // SetVariable takes a non-const pointer although the data is only input, hence the cast.
  status = Rt()->SetVariable(u"MYGUID", &kMyGuidVariableGuid, kNvBsRt, sizeof(kMyGuidRecord),
                             const_cast<UINT8*>(kMyGuidRecord));
  LogStatusLine("supply-myguid", "MYGUID written, CMOS mirror cleared", status);
  ok &= status == EFI_SUCCESS;

  status = InstallRomVolumeBlock(driveHandle);
  LogStatusLine("supply-volume", "firmware-volume block over the ROM table volume", status);
  ok &= status == EFI_SUCCESS;
  return ok;
}

// ---- loading the images --------------------------------------------------------------------

// The drive's device path followed by a file-path node naming \EFI\BOARD\<Name>.efi.
EFI_DEVICE_PATH_PROTOCOL* ImagePath(EFI_HANDLE driveHandle, const char* name) {
  EFI_DEVICE_PATH_PROTOCOL* drivePath = nullptr;
  if (EfiError(Bs()->HandleProtocol(driveHandle, &kDevicePathProtocolGuid, reinterpret_cast<void**>(&drivePath)))) {
    return nullptr;
  }
  // Room for a 4-byte node header, 64 CHAR16 and a 4-byte end node. The buffer is static, so each
  // call overwrites the node built by the one before.
  static UINT8 node[4 + 2 * 64 + 4];
  CHAR16 fileName[64];
  const char* prefix = "\\EFI\\BOARD\\";
  UINTN n = 0;
  for (const char* p = prefix; *p != '\0'; ++p) fileName[n++] = static_cast<CHAR16>(*p);
  // The prefix takes 11 characters and the name stops at index 58, leaving room for the 4 of
  // ".efi" and the terminator: at most 63 of the 64 slots. A name longer than 47 characters is cut
  // short.
  for (const char* p = name; *p != '\0' && n < 58; ++p) fileName[n++] = static_cast<CHAR16>(*p);
  for (const char* p = ".efi"; *p != '\0'; ++p) fileName[n++] = static_cast<CHAR16>(*p);
  fileName[n++] = 0;
  // The length counts the header and the terminating null. For "RomTableDxe", n is 11 + 11 + 4 + 1
  // = 27 and the length 4 + 54 = 58, stored low byte first as 0x3A, 0x00.
  UINTN length = 4 + 2 * n;
  node[0] = kDevicePathTypeMedia;
  node[1] = 0x04;  // file path
  node[2] = static_cast<UINT8>(length);
  node[3] = static_cast<UINT8>(length >> 8);
  CopyBytes(node + 4, fileName, 2 * n);
  // The end node directly follows the file-path node, so the two form a complete device path that
  // can be appended to the drive's.
  UINT8* end = node + length;
  end[0] = kDevicePathTypeEnd;
  end[1] = kDevicePathSubTypeEndEntire;
  end[2] = 4;
  end[3] = 0;
  return JoinDevicePaths(drivePath, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(node));
}

// Loads and starts one image; *started receives its status. Returns the image handle, or null
// when the file is not on the drive or the firmware refused to load it.
EFI_HANDLE LoadAndStart(EFI_HANDLE driveHandle, const char* name, EfiStatus* started) {
  EFI_DEVICE_PATH_PROTOCOL* path = ImagePath(driveHandle, name);
  EFI_HANDLE image = nullptr;
  // A missing drive path is reported as EFI_OUT_OF_RESOURCES whatever the reason, which keeps
  // *started set on this path too.
  EfiStatus status = path == nullptr ? EFI_OUT_OF_RESOURCES
                                     : Bs()->LoadImage(FALSE, gDriverTables.ImageHandle, path, nullptr, 0, &image);
  if (EfiError(status)) {
    *started = status;
    // *started now holds the load error, so LogStart prints a FAIL line with that status even
    // though the image never ran.
    return nullptr;
  }
  *started = Bs()->StartImage(image, nullptr, nullptr);
  return image;
}

// Writes the same kind of CHECK line as the other checks, but adds the status in hex so that a
// failure can be traced to the code the image or the loader returned.
void LogStart(const char* check, const char* name, EfiStatus status, EfiStatus expected) {
  LogText("CHECK ");
  LogText(check);
  LogText(status == expected ? " PASS " : " FAIL ");
  LogText(name);
  LogText(" started, status ");
  LogHex(status);
  LogText("\n");
}

// ---- checks ----------------------------------------------------------------------------------

void CheckPasswordRestore() {
  // Reads back what SupplyPlatform wrote, after PasswordRestoreDxe has run. The buffer has exactly
  // the record's size, so a variable that grew makes GetVariable fail and both checks with it.
  UINT8 record[kPasswordRecordSize] = {};
  UINTN size = sizeof(record);
  EfiStatus status = Rt()->GetVariable(u"ZIVARERediz", &kZivareredizVariableGuid, nullptr, &size, record);
  LogCheck("password-restored",
           status == EFI_SUCCESS && size == kPasswordRecordSize && BytesEqual(record, kBackupBytes, 16),
           "field 0 holds its CMOS backup");
  // Guards against a driver that restores too much: field 1 was not empty, so its bytes and the
  // marker 0x5A must survive the rewrite of the variable.
  LogCheck("password-kept",
           status == EFI_SUCCESS && BytesEqual(record + 16, kFieldOnePassword, 16) && record[32] == 0x5A,
           "field 1 and the last byte unchanged");
}

// What the launch-notification watcher saw.
EFI_PCI_IO_PROTOCOL* gNotifiedPciIo;
// Counted by OnLaunchNotify and set back to 0 by CheckOpromPolicy before each question, so the
// value belongs to one controller.
UINTN gNotifications;
void* gLaunchRegistration;

// One signal can stand for several installed interfaces. Each LocateProtocol call with the
// registration key returns the next one not yet seen, so the loop runs until the call fails.
// gNotifiedPciIo keeps the last one's PCI I/O, and gNotifications tells whether there was more
// than one.
void EFIAPI OnLaunchNotify(EFI_EVENT, void*) {
  OpromLaunchContext* context = nullptr;
  while (!EfiError(
      Bs()->LocateProtocol(&kOpromLaunchNotifyGuid, gLaunchRegistration, reinterpret_cast<void**>(&context)))) {
    ++gNotifications;
    gNotifiedPciIo = context != nullptr ? context->PciIo : nullptr;
  }
}

// Asks the published policy about each network and storage controller and compares the answers
// with the Setup bytes written earlier. The watcher is registered before the first question, since
// a notification sent earlier would not be counted.
void CheckOpromPolicy() {
  OpromPolicyProtocol* policy = nullptr;
  EfiStatus status = Bs()->LocateProtocol(&kOpromPolicyProtocolGuid, nullptr, reinterpret_cast<void**>(&policy));
  LogStatusLine("oprom-published", "option-ROM policy located", status);
  if (EfiError(status)) return;

  EFI_EVENT event = nullptr;
  // The application runs below TPL_CALLBACK, so the notification function runs as soon as the
  // event is signalled, and the counters can be read right after CheckOpRom returns.
  Bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnLaunchNotify, nullptr, &event);
  Bs()->RegisterProtocolNotify(&kOpromLaunchNotifyGuid, event, &gLaunchRegistration);

  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  Bs()->LocateHandleBuffer(ByProtocol, &kPciIoProtocolGuid, nullptr, &count, &handles);
  bool sawNetwork = false;
  bool sawStorage = false;
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
    if (EfiError(Bs()->HandleProtocol(handles[i], &kPciIoProtocolGuid, reinterpret_cast<void**>(&pciIo)))) {
      continue;
    }
    UINT8 baseClass = 0;
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint8, kPciBaseClassRegister, 1, &baseClass);
    // Setup has bytes here for these two classes only, so other devices are not asked about.
    if (baseClass != kPciClassNetwork && baseClass != kPciClassMassStorage) continue;
    // Cleared for each controller; otherwise a storage controller's notification would be counted
    // against the network controller after it.
    gNotifications = 0;
    gNotifiedPciIo = nullptr;
    EfiStatus answer = policy->CheckOpRom(policy, pciIo, 0);
    if (baseClass == kPciClassNetwork) {
      sawNetwork = true;
      // Both halves matter: the refusal must come back as EFI_ABORTED, and nobody may be told of a
      // launch that will not happen.
      LogCheck("oprom-network-refused", answer == EFI_ABORTED && gNotifications == 0,
               "network controller: EFI_ABORTED by Setup, no launch notification");
    } else {
      sawStorage = true;
      LogCheck("oprom-storage-allowed", answer == EFI_SUCCESS, "storage controller: EFI_SUCCESS as Setup allows");
      // Comparing the pointers shows that the context names the controller asked about, and not
      // merely that some notification came.
      LogCheck("oprom-storage-notified", gNotifications == 1 && gNotifiedPciIo == pciIo,
               "the watcher saw the storage controller's PCI I/O once");
    }
  }
  // With no controller of a class, the checks in the loop print nothing for it. This line turns
  // that silence into a failure.
  LogCheck("oprom-devices", sawNetwork && sawStorage, "the machine's network and storage controllers were asked about");
  if (handles != nullptr) Bs()->FreePool(handles);
  // Closed only after the last question; from here on OnLaunchNotify is no longer called.
  Bs()->CloseEvent(event);
}

// Locates the service RomTableDxe publishes and compares its answers with check_data.h, the same
// definitions make_rom_volume builds the volume from.
void CheckRomTable() {
  RomTableProtocol* table = nullptr;
  EfiStatus status = Bs()->LocateProtocol(&kRomTableProtocolGuid, nullptr, reinterpret_cast<void**>(&table));
  LogStatusLine("romtable-published", "ROM table service located", status);
  if (EfiError(status)) return;
  // Both start at values the check rejects, so a GetTable that fills in nothing fails.
  void* first = nullptr;
  UINT32 value = 0;
  table->GetTable(table, &first, &value);
  LogCheck("romtable-value", value == kCheckTableValue && first != nullptr, "TableValue from the supplied volume");
  bool allFound = true;
  // Only Length bytes are compared, because the rest of Data is zero fill: the record with subkey
  // 0x02 under key 0x01 has 3 meaningful bytes out of 8.
  for (const CheckTableRecord& record : kCheckTableRecords) {
    void* data = nullptr;
    status = table->FindRecord(table, record.Key, record.SubKey, &data);
    allFound &= status == EFI_SUCCESS && data != nullptr && BytesEqual(data, record.Data, record.Length);
  }
  LogCheck("romtable-records", allFound, "every record's data found by key and subkey");
  // Starts as a non-null dummy, so that finding null afterwards proves FindRecord cleared it; the
  // pointer is never followed.
  void* data = reinterpret_cast<void*>(1);
  status = table->FindRecord(table, 0x09, 0x09, &data);
  LogCheck("romtable-absent", status == EFI_NOT_FOUND && data == nullptr, "an absent key gives EFI_NOT_FOUND and null");
}

void CheckFirewireMirror() {
  UINT8 mirror[9];
  for (UINTN k = 0; k < 9; ++k) {
    // If a token cannot be read the byte stays 0, and since no byte of kMyGuidRecord is 0, the
    // comparison then fails.
    mirror[k] = 0;
    gRtcCmosAccess.ReadToken(&gRtcCmosAccess, static_cast<UINT16>(kGuidMirrorFirstToken + kGuidMirrorTokenStride * k),
                             &mirror[k]);
  }
  LogCheck("firewire-mirror", BytesEqual(mirror, kMyGuidRecord, 9), "the RTC CMOS mirror now holds the MYGUID record");
}

// No controller of this machine is a 1394 controller: the driver binding must refuse each and
// open none of them, and connecting every handle must leave the PCI command registers alone.
void CheckFirewireBinding(EFI_HANDLE firewireImage) {
  EFI_DRIVER_BINDING_PROTOCOL* binding = nullptr;
  EfiStatus status =
      Bs()->HandleProtocol(firewireImage, &kDriverBindingProtocolGuid, reinterpret_cast<void**>(&binding));
  LogStatusLine("firewire-binding", "driver binding installed on the image handle", status);
  if (EfiError(status)) return;

  UINTN pciCount = 0;
  EFI_HANDLE* pciHandles = nullptr;
  Bs()->LocateHandleBuffer(ByProtocol, &kPciIoProtocolGuid, nullptr, &pciCount, &pciHandles);
  // Devices beyond the first 64 are neither asked about nor compared; the same limit bounds both
  // loops and the array of saved registers.
  constexpr UINTN kMaxDevices = 64;
  UINT16 commandBefore[kMaxDevices] = {};
  UINTN devices = pciCount < kMaxDevices ? pciCount : kMaxDevices;
  // Starts false when there is no PCI device, so an empty list cannot pass as "all refused".
  bool allRefused = pciCount > 0;
  for (UINTN i = 0; i < devices; ++i) {
    EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
    Bs()->HandleProtocol(pciHandles[i], &kPciIoProtocolGuid, reinterpret_cast<void**>(&pciIo));
    // Saved before Supported and the connect pass, so the second loop can see a change made by
    // either.
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, kPciCommandRegister, 1, &commandBefore[i]);
    // A device another driver already owns is refused through the failed BY_DRIVER open
    // (EFI_ACCESS_DENIED or EFI_ALREADY_STARTED); any other with EFI_UNSUPPORTED.
    EfiStatus supported = binding->Supported(binding, pciHandles[i], nullptr);
    allRefused &= EfiError(supported);
  }
  LogCheck("firewire-refuses", allRefused, "Supported fails for every PCI device of the machine");

  // The list is taken once, before connecting. The TRUE argument makes the firmware go on to the
  // child handles that drivers create. The results are ignored because many handles have no driver
  // to connect, which is an error status but not a failure here.
  UINTN allCount = 0;
  EFI_HANDLE* all = nullptr;
  Bs()->LocateHandleBuffer(AllHandles, nullptr, nullptr, &allCount, &all);
  for (UINTN i = 0; i < allCount; ++i) Bs()->ConnectController(all[i], nullptr, nullptr, TRUE);
  if (all != nullptr) Bs()->FreePool(all);

  bool untouched = true;
  for (UINTN i = 0; i < devices; ++i) {
    EFI_PCI_IO_PROTOCOL* pciIo = nullptr;
    Bs()->HandleProtocol(pciHandles[i], &kPciIoProtocolGuid, reinterpret_cast<void**>(&pciIo));
    UINT16 command = 0;
    pciIo->Pci.Read(pciIo, EfiPciIoWidthUint16, kPciCommandRegister, 1, &command);
    // Any change during the connect pass counts, whichever driver made it.
    untouched &= command == commandBefore[i];
    OpenInfoEntry* entries = nullptr;
    UINTN entryCount = 0;
    if (!EfiError(Bs()->OpenProtocolInformation(pciHandles[i], &kPciIoProtocolGuid,
                                                reinterpret_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**>(&entries),
                                                &entryCount))) {
      for (UINTN e = 0; e < entryCount; ++e) {
        // A driver opens protocols with its DriverBindingHandle as the agent, so an entry with
        // that handle means this driver has opened the device.
        untouched &= entries[e].AgentHandle != binding->DriverBindingHandle;
      }
      // OpenProtocolInformation allocates the array and leaves it to the caller to free.
      Bs()->FreePool(entries);
    }
  }
  LogCheck("firewire-untouched", untouched,
           "after connecting every handle no PCI device is opened by it or reprogrammed");
  if (pciHandles != nullptr) Bs()->FreePool(pciHandles);
}

// The machine's own DSDT declares no "S4NV" region: the driver publishes nothing (no AcpiAslPtr)
// and still succeeds; on a normal boot it leaves the hibernate flag alone.
void CheckAslBridge(EfiStatus started) {
  LogStart("start-AslBridgeDxe", "AslBridgeDxe", started, EFI_SUCCESS);
  UINT64 address = 0;
  // Only EFI_NOT_FOUND passes below, so a variable of any size fails the check, even one too large
  // for this buffer.
  UINTN size = sizeof(address);
  EfiStatus status = Rt()->GetVariable(u"AcpiAslPtr", &kSetupVariableGuid, nullptr, &size, &address);
  LogCheck("aslbridge-nothing-published", status == EFI_NOT_FOUND,
           "no S4NV region in this DSDT, so no AcpiAslPtr variable");
}

}  // namespace

// Runs the whole check in order: supply the platform, then load one driver at a time and check it
// before the next one starts. If supplying fails, no driver is loaded, and the log holds only the
// supply lines between BEGIN and END. The machine is powered off in either case.
extern "C" EfiStatus EFIAPI FirmwareCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  CaptureDriverTables(ImageHandle, SystemTable);
  LogText("FIRMWARE-CHECK BEGIN\n");

  EFI_LOADED_IMAGE_PROTOCOL* self = nullptr;
  // The loaded-image protocol gives the device this application came from, which is the drive that
  // also holds the drivers and the volume file.
  Bs()->HandleProtocol(ImageHandle, &kLoadedImageProtocolGuid, reinterpret_cast<void**>(&self));
  EFI_HANDLE drive = self != nullptr ? self->DeviceHandle : nullptr;

  if (SupplyPlatform(drive)) {
    EfiStatus status;
    LoadAndStart(drive, "PasswordRestoreDxe", &status);
    LogStart("start-PasswordRestoreDxe", "PasswordRestoreDxe", status, EFI_SUCCESS);
    CheckPasswordRestore();

    LoadAndStart(drive, "OpromPolicyDxe", &status);
    LogStart("start-OpromPolicyDxe", "OpromPolicyDxe", status, EFI_SUCCESS);
    CheckOpromPolicy();

    LoadAndStart(drive, "RomTableDxe", &status);
    LogStart("start-RomTableDxe", "RomTableDxe", status, EFI_SUCCESS);
    CheckRomTable();

    // This handle is kept, unlike the others, because the driver binding is looked up on it. The
    // mirror check does not need it and runs even when loading failed.
    EFI_HANDLE firewire = LoadAndStart(drive, "FirewireDxe", &status);
    LogStart("start-FirewireDxe", "FirewireDxe", status, EFI_SUCCESS);
    CheckFirewireMirror();
    if (firewire != nullptr) CheckFirewireBinding(firewire);

    LoadAndStart(drive, "AslBridgeDxe", &status);
    CheckAslBridge(status);
  }

  LogText("FIRMWARE-CHECK END\n");
  // A successful shutdown does not return, so END must be logged before it.
  SystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
