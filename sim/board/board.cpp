/*
 * Runs UEFI driver images on a simulated machine, from loading them to the hand-off to an
 * operating system, and reports what happened. The constructor reads the images into files_;
 * PowerOn, allowed once, then prepares the bus, stored variables, CMOS, protocols and SMM. Boot
 * starts the images, connects controllers, signals ready-to-boot and hands off. Image entries and
 * the later boot phases run under guard_, which turns a watchdog stop or a platform end into an
 * exception. StartImage records each entry in runs_, and Report combines those records with the
 * state of the firmware and the components.
 */
#include "sim/board/board.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "generated/deliverable_order.h"
#include "platform/guids.h"
#include "platform/loaded_image.h"
#include "sim/board/board_components.h"
#include "sim/cpu/efi_call.h"
#include "sim/fv/driver_volume.h"
#include "sim/fv/protocol_names.h"
#include "sim/parts/text.h"

namespace sim {
namespace {

// Name of the board's one firmware volume (the DeviceHandle of every image).
constexpr EFI_GUID kBoardVolumeGuid = {0x3B6E50C2, 0x7A41, 0x4D8E, {0x9C, 0x1F, 0x25, 0x6A, 0xB0, 0x4E, 0x71, 0xD3}};

// A device path node is a type, a subtype and a 16-bit little-endian length, followed by its data.
// With a 16-byte GUID the length is 20, so the high length byte is 0.
std::vector<uint8_t> GuidNode(uint8_t subType, const EFI_GUID& guid) {
  std::vector<uint8_t> node(4 + sizeof(EFI_GUID));
  node[0] = kDevicePathTypeMedia;
  node[1] = subType;
  node[2] = static_cast<uint8_t>(node.size());
  node[3] = 0;
  std::memcpy(node.data() + 4, &guid, sizeof guid);
  return node;
}

// The starting hash is a parameter so that one result can seed the next, as ImageFileGuid does.
uint64_t Fnv1a(const std::string& text, uint64_t hash) {
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

// Sets the file's subsystem and kind from its PE header; refuses what the board cannot run.
void ClassifyImage(ImageFile& file, const std::string& shown) {
  try {
    PeImage pe = ParsePeImage(file.bytes);
    HostBusExport(pe, "", false);  // checked when present; a board build exports none
    file.subsystem = pe.subsystem;
  } catch (const ImageFormatError& fault) {
    throw BoardInputError(shown + ": " + fault.what());
  }
  // The kind derived here decides the memory types StartImage reports and the group DispatchOrder
  // puts an image in.
  if (file.subsystem == kPeSubsystemEfiBootServiceDriver) {
    file.kind = "dxe";
  } else if (file.subsystem == kPeSubsystemEfiRuntimeDriver) {
    file.kind = "smm";
  } else {
    throw BoardInputError(shown + ": subsystem " + std::to_string(file.subsystem) +
                          " is neither a boot-service nor a runtime driver");
  }
}

}  // namespace

// A status without a name keeps its class and number: kEfiErrorBit | 40 is shown as "error " and
// the hex of 40, with the error bit removed.
std::string EfiStatusName(EfiStatus status) {
  static constexpr std::pair<EfiStatus, const char*> kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {kEfiErrorBit | 10, "EFI_VOLUME_CORRUPTED"},
      {kEfiErrorBit | 11, "EFI_VOLUME_FULL"},
      {kEfiErrorBit | 12, "EFI_NO_MEDIA"},
      {kEfiErrorBit | 13, "EFI_MEDIA_CHANGED"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {kEfiErrorBit | 16, "EFI_NO_RESPONSE"},
      {kEfiErrorBit | 17, "EFI_NO_MAPPING"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {kEfiErrorBit | 19, "EFI_NOT_STARTED"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {kEfiErrorBit | 22, "EFI_ICMP_ERROR"},
      {kEfiErrorBit | 23, "EFI_TFTP_ERROR"},
      {kEfiErrorBit | 24, "EFI_PROTOCOL_ERROR"},
      {kEfiErrorBit | 25, "EFI_INCOMPATIBLE_VERSION"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
      {kEfiErrorBit | 27, "EFI_CRC_ERROR"},
      {1, "EFI_WARN_UNKNOWN_GLYPH"},
      {2, "EFI_WARN_DELETE_FAILURE"},
      {3, "EFI_WARN_WRITE_FAILURE"},
      {4, "EFI_WARN_BUFFER_TOO_SMALL"},
  };
  for (auto [value, name] : kNames) {
    if (value == status) return name;
  }
  return (EfiError(status) ? "error " : "warning ") + Hex(status & ~kEfiErrorBit);
}

// Images from a folder have no file GUID of their own, so one is derived from the name. The same
// name gives the same GUID on every run, and ImageFileAt uses it to get from a device path back to
// the file.
EFI_GUID ImageFileGuid(const std::string& name) {
  uint64_t high = Fnv1a(name, 0xCBF29CE484222325ull);
  uint64_t low = Fnv1a(name + "#file", high);
  EFI_GUID guid;
  guid.Data1 = static_cast<uint32_t>(high >> 32);
  guid.Data2 = static_cast<uint16_t>(high >> 16);
  // The low 12 bits are kept and the top digit becomes 5, the GUID version: 0xABCD turns into
  // 0x5BCD.
  guid.Data3 = static_cast<uint16_t>((high & 0x0FFF) | 0x5000);  // name-based
  for (int i = 0; i < 8; ++i) guid.Data4[i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  // Sets the two variant bits to 10b: 0xFF becomes 0xBF and 0x00 becomes 0x80.
  guid.Data4[0] = static_cast<uint8_t>((guid.Data4[0] & 0x3F) | 0x80);
  return guid;
}

// Members are initialised in the order the class declares them, so config_ has to be declared
// ahead of core_, smm_ and components_, which read it here.
Board::Board(BoardConfig config, const std::filesystem::path& firmware)
    : config_(std::move(config)),
      core_(bus_, config_.chipset),
      smm_(firmware_, bus_, config_.smm),
      pciBus_(bus_, firmware_),
      components_(BuildBoardComponents({config_, bus_, core_, firmware_, smm_})) {
  bus_.Trace().SetEnabled(config_.recordAccesses);
  std::error_code error;
  // Anything that is not a regular file goes to ReadImageFolder, so a path that does not exist is
  // reported there as a missing folder.
  if (std::filesystem::is_regular_file(firmware, error)) {
    ReadVolume(firmware);
  } else {
    ReadImageFolder(firmware);
  }
  // Names are checked at construction so that a misspelt one fails here and not halfway through a
  // boot.
  for (const std::string& name : config_.dispatchOrder) {
    if (FindImageFile(name) == nullptr) {
      throw BoardInputError("dispatch order names " + Printable(name) + ", which is not in " +
                            Printable(firmware.string(), kShownPathLength));
    }
  }
}

void Board::ReadImageFolder(const std::filesystem::path& imagesDir) {
  const std::string folder = Printable(imagesDir.string(), kShownPathLength);
  std::error_code error;
  if (!std::filesystem::is_directory(imagesDir, error)) {
    throw BoardInputError("image folder " + folder + " does not exist");
  }
  std::vector<std::filesystem::path> paths;
  std::filesystem::directory_iterator entries(imagesDir, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    // A separate error code keeps one entry whose type cannot be read from ending the whole
    // listing; such an entry is skipped.
    std::error_code typeError;
    if (entries->is_regular_file(typeError) && entries->path().extension() == ".efi") {
      paths.push_back(entries->path());
    }
  }
  if (error) throw BoardInputError("image folder " + folder + " cannot be listed: " + error.message());
  // A board with no firmware would boot nothing and report success.
  if (paths.empty()) throw BoardInputError("image folder " + folder + " holds no images (*.efi)");
  // Directory iteration has no defined order. Sorting makes files_, and the dispatch order that
  // falls back on it, the same from run to run.
  std::sort(paths.begin(), paths.end());
  for (const std::filesystem::path& path : paths) {
    ImageFile file;
    file.name = path.stem().string();
    file.fileGuid = ImageFileGuid(file.name);
    try {
      file.bytes = ReadImageFile(path.string());
    } catch (const ImageFormatError& fault) {
      throw BoardInputError(Printable(path.string(), kShownPathLength) + ": " + fault.what());
    }
    ClassifyImage(file, Printable(path.string(), kShownPathLength));
    files_.push_back(std::move(file));
  }
}

void Board::ReadVolume(const std::filesystem::path& volumeFile) {
  const std::string shown = Printable(volumeFile.string(), kShownPathLength);
  VolumeContents volume;
  try {
    volume = ReadFirmwareVolume(ReadImageFile(volumeFile.string()));
  } catch (const ImageFormatError& fault) {
    throw BoardInputError(shown + ": " + fault.what());
  } catch (const VolumeFormatError& fault) {
    throw BoardInputError(shown + ": " + fault.what());
  }
  // Makes DispatchImages use the dependency-driven dispatcher in place of the fixed list.
  fromVolume_ = true;
  // The sections' bytes move into the board's files: the volume read goes when this ends.
  for (VolumeFile& entry : volume.files) {
    if (entry.type != kFvFileTypeDriver) continue;
    ImageFile file;
    file.fileGuid = entry.name;
    file.name = FileUserInterfaceName(entry);
    // A file without a user-interface name goes by its GUID text, so it can still be named in a
    // dispatch order.
    if (file.name.empty()) file.name = FormatGuid(entry.name);
    // A driver with a problem stays in files_ with the reason and without bytes. It reaches the
    // dispatcher as a refused candidate, and one bad file does not stop the whole volume from
    // loading.
    file.refusal = entry.problem;
    VolumeSection* pe32 = FindSection(entry, kSectionPe32);
    if (file.refusal.empty() && pe32 == nullptr) file.refusal = "no PE32 section";
    if (file.refusal.empty()) {
      file.bytes = std::move(pe32->data);
      if (VolumeSection* depex = FindSection(entry, kSectionDxeDepex)) file.depex = std::move(depex->data);
      ClassifyImage(file, shown + " file " + Printable(file.name));
    }
    files_.push_back(std::move(file));
  }
  if (files_.empty()) throw BoardInputError(shown + " holds no driver files");
}

Board::~Board() = default;

// The first file with the name wins. The pointer leads into files_, so it would dangle if the
// vector grew afterwards.
const ImageFile* Board::FindImageFile(const std::string& name) const {
  for (const ImageFile& file : files_) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

// Looks for the firmware-file node that GuidNode builds and matches its GUID against files_. Nodes
// of other kinds ahead of it are stepped over; null, an end node or a malformed node gives null.
const ImageFile* Board::ImageFileAt(const EFI_DEVICE_PATH_PROTOCOL* path) const {
  // Walks at most a bounded number of nodes: a path without an end node stops there.
  const uint8_t* node = reinterpret_cast<const uint8_t*>(path);
  for (int i = 0; node != nullptr && i < 64; ++i) {
    uint16_t length = static_cast<uint16_t>(node[2] | (node[3] << 8));
    // A length below 4 cannot cover the node's own header, and a length of 0 would keep the walk
    // on the same node.
    if (node[0] == kDevicePathTypeEnd || length < 4) return nullptr;
    if (node[0] == kDevicePathTypeMedia && node[1] == kDevicePathSubTypeMediaFvFile && length >= 4 + sizeof(EFI_GUID)) {
      EFI_GUID guid;
      std::memcpy(&guid, node + 4, sizeof guid);
      for (const ImageFile& file : files_) {
        if (SameGuid(file.fileGuid, guid)) return &file;
      }
      // The first firmware-file node settles the search, even when its GUID matches no file.
      return nullptr;
    }
    node += length;
  }
  return nullptr;
}

// A configured order is used exactly as written, so images it leaves out are not started.
// Otherwise the deliverables that are present come first in their fixed order.
std::vector<std::string> Board::DispatchOrder() const {
  if (!config_.dispatchOrder.empty()) return config_.dispatchOrder;
  std::vector<std::string> order;
  for (const char* name : kDeliverableDispatchOrder) {
    if (FindImageFile(name) != nullptr) order.push_back(name);
  }
  // Images that are not deliverables (a test's own) follow, boot-service drivers first.
  for (const char* kind : {"dxe", "smm"}) {
    for (const ImageFile& file : files_) {
      // The search through order keeps deliverables added above from being listed twice.
      if (file.kind == kind && std::find(order.begin(), order.end(), file.name) == order.end()) {
        order.push_back(file.name);
      }
    }
  }
  return order;
}

// Joins the nodes, adds the 4-byte end node and copies the result into firmware pool memory, where
// it outlives this call and can be handed to images.
EFI_DEVICE_PATH_PROTOCOL* Board::BuildDevicePath(const std::vector<std::vector<uint8_t>>& nodes) {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& node : nodes) bytes.insert(bytes.end(), node.begin(), node.end());
  bytes.insert(bytes.end(), {kDevicePathTypeEnd, kDevicePathSubTypeEndEntire, 4, 0});
  void* path = firmware_.pool().Allocate(EfiBootServicesData, bytes.size(), Firmware::kFirmwareOwner);
  if (path == nullptr) throw std::runtime_error("firmware pool exhausted building a device path");
  std::memcpy(path, bytes.data(), bytes.size());
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
}

void Board::PowerOn(const std::optional<std::filesystem::path>& stateFile) {
  if (poweredOn_) throw std::logic_error("the board is already powered on");
  // Set before any work, so a PowerOn that throws partway cannot be repeated on a half-prepared
  // board.
  poweredOn_ = true;
  for (const RegisterPreset& preset : config_.registers) {
    try {
      bus_.PresetRegister(preset.target, preset.bytes, preset.value);
    } catch (const std::invalid_argument& refused) {
      throw BoardInputError(Printable(preset.key) + ": " + refused.what());
    }
  }
  // The bus reports a stop or a platform end through these hooks, so they are in place before
  // anything is installed or run.
  bus_.SetStopHook([this](const std::string& diagnostic) { guard_.Stop(diagnostic); });
  bus_.SetPlatformEndHook([this](const PlatformEnd& end) { guard_.End(end); });
  bus_.MapHostMemory(firmware_.pool().base(), firmware_.pool().size());
  firmware_.cmos().setDefaultValue(config_.cmosDefault);
  for (auto [token, value] : config_.cmos) firmware_.cmos().Preset(token, value);
  for (const FactoryVariable& variable : config_.variables) {
    EfiStatus status = firmware_.variables().Set(variable.name, variable.guid, variable.attributes, variable.data);
    if (EfiError(status)) {
      throw BoardInputError("board variable " + Printable(Utf16ToUtf8(variable.name)) +
                            " cannot be set: " + EfiStatusName(status));
    }
  }
  // Loaded after the configured CMOS values and variables, so the saved state is applied on top of
  // them.
  if (stateFile) {
    try {
      firmware_.LoadState(*stateFile);
    } catch (const std::runtime_error& error) {
      throw BoardInputError(error.what());
    }
  }
  // These counts mark where set-up ends. Report drops that many leading entries, so they are taken
  // after the state file and before the platform or an image can make changes.
  variableChangesAtPowerOn_ = firmware_.variables().changes().size();
  cmosChangesAtPowerOn_ = firmware_.cmos().changes().size();

  firmware_.InstallPlatformProtocols();
  pciBus_.InstallRootBridge();
  try {
    for (const auto& component : components_) component->Install(firmware_);
  } catch (const ChipsetTableTooLarge& refused) {
    throw BoardInputError(refused.what());
  }
  // The watchdog bounds the firmware's run from here: the platform's own chipset initialisation,
  // which ran in the components' Install, is not the images' time.
  bus_.SetWatchdog(config_.watchdogNs);
  // The SMM base protocol's Register finds the file to copy into SMRAM by its device path.
  smm_.setImageResolver([this](const EFI_DEVICE_PATH_PROTOCOL* path) -> std::optional<SmmImageFile> {
    const ImageFile* file = ImageFileAt(path);
    if (file == nullptr) return std::nullopt;
    return SmmImageFile{file->name, file->bytes};
  });
  // Passed as a callback so that the runner is created on first use and not at power-on.
  smm_.setCpuRunner([this]() -> CpuRunner& { return Cpu(); });
  smm_.Install();
  firmware_.InstallHobList(config_.bootMode);
  // StartImage stores volumeHandle_ as the DeviceHandle of every image, so the handle has to exist
  // before the first image starts.
  EFI_DEVICE_PATH_PROTOCOL* volumePath = BuildDevicePath({GuidNode(kDevicePathSubTypeMediaFv, kBoardVolumeGuid)});
  EfiStatus status = firmware_.protocols().Install(&volumeHandle_, kDevicePathProtocolGuid, volumePath);
  if (EfiError(status)) throw std::runtime_error("cannot install the firmware volume's device path");
  bus_.SetPhase("dxe");
  // Everything the board was given is accepted: the disk images it created take their names.
  try {
    sata().KeepNewImages();
  } catch (const DiskImageError& error) {
    throw BoardInputError(error.what());
  }
}

// Loads the image, publishes its loaded-image protocol and calls its entry point under the guard.
// A failing status from the entry is recorded and not thrown; a watchdog stop or platform end is
// recorded and passed on. The returned reference leads into runs_ and may not survive the next
// StartImage.
const ImageRun& Board::StartImage(const std::string& name) {
  if (!poweredOn_) throw std::logic_error("StartImage before PowerOn");
  const ImageFile* file = FindImageFile(name);
  if (file == nullptr) throw BoardInputError("no image " + name);

  LoadedImage image = LoadPeImage(file->bytes, imagePages_.Provider(),
                                  {.name = name, .hostBus = bus_.Host(), .acceptBoardBuild = true});
  bus_.MapHostMemory(image.address(), image.size);
  // Only board builds are registered with the CPU runner, so a board without them does not create
  // one here.
  if (image.boardBuild()) Cpu().AddImage(name, image.address(), image.size);
  loaded_.push_back(image);

  auto* loadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(
      firmware_.pool().Allocate(EfiBootServicesData, sizeof(EFI_LOADED_IMAGE_PROTOCOL), Firmware::kFirmwareOwner));
  if (loadedImage == nullptr) throw std::runtime_error("firmware pool exhausted loading " + name);
  bool runtime = file->kind == "smm";
  *loadedImage = EFI_LOADED_IMAGE_PROTOCOL{};
  loadedImage->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage->SystemTable = firmware_.systemTable();
  loadedImage->DeviceHandle = volumeHandle_;
  loadedImage->FilePath = BuildDevicePath({GuidNode(kDevicePathSubTypeMediaFvFile, file->fileGuid)});
  loadedImage->ImageBase = image.base;
  loadedImage->ImageSize = image.size;
  loadedImage->ImageCodeType = runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  loadedImage->ImageDataType = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
  // A null handle asks the protocol database for a new one, which becomes the image handle given
  // to the entry point.
  EFI_HANDLE handle = nullptr;
  if (EfiError(firmware_.protocols().Install(&handle, kLoadedImageProtocolGuid, loadedImage))) {
    throw std::runtime_error("cannot install the loaded-image protocol of " + name);
  }

  ImageRun run;
  run.name = name;
  run.kind = file->kind;
  run.phase = bus_.Phase();
  run.handle = handle;
  run.base = image.address();
  run.size = image.size;
  run.startNs = bus_.Now();
  // Added before the entry runs, so an image that never returns still shows up in the report. It
  // is reached by index from here on, since a reference would break if runs_ grew.
  runs_.push_back(run);
  const size_t index = runs_.size() - 1;
  const size_t codesBefore = core_.PostCodes().Codes().size();
  auto recordEnd = [&] {
    ImageRun& done = runs_[index];
    done.endNs = bus_.Now();
    const std::vector<uint8_t>& codes = core_.PostCodes().Codes();
    // Only codes logged since the start belong to this image: with 5 before and 8 after, the last
    // 3 are copied.
    done.postCodes.assign(codes.begin() + static_cast<std::ptrdiff_t>(codesBefore), codes.end());
  };
  try {
    ImageScope scope = firmware_.RunningImage(name);
    guard_.Run([&] { runs_[index].status = CallEfiapi(image.entry, handle, firmware_.systemTable()); });
  } catch (const WatchdogStop&) {
    // The mark is also read by Report, which then shows the image's SMRAM copy as not completed.
    // Rethrowing keeps the images after this one from being dispatched.
    runs_[index].stoppedByWatchdog = true;
    recordEnd();
    throw;
  } catch (const PlatformEnded&) {
    recordEnd();  // the entry did not return: the platform went down inside it
    throw;
  }
  recordEnd();
  runs_[index].completed = true;
  return runs_[index];
}

CpuRunner& Board::Cpu() {
  if (!cpu_) cpu_ = std::make_unique<CpuRunner>(bus_);
  return *cpu_;
}

// A platform end is tested first, so it takes precedence over a watchdog stop. With neither, the
// result is nullopt.
std::optional<std::string> Board::EndedBy() const {
  if (guard_.platformEnd()) return PlatformEndText(*guard_.platformEnd());
  if (guard_.stopped()) return "watchdog";
  return std::nullopt;
}

void Board::RunPhase(const std::string& phase, const std::function<void()>& work) {
  const std::string previous = bus_.Phase();
  // The destructor puts the old phase back even when the guarded work throws. It belongs to this
  // frame, outside the guarded call, so a stop inside the work does not skip it.
  struct RestorePhase {
    Bus& bus;
    std::string phase;
    ~RestorePhase() { bus.SetPhase(phase); }
  } restore{bus_, previous};
  bus_.SetPhase(phase);
  guard_.Run(work);
}

void Board::DispatchImages() {
  if (fromVolume_) {
    DispatchFromVolume();
    return;
  }
  for (const std::string& name : DispatchOrder()) DispatchImage(name);
}

// The components hear of the image only after its entry has returned; if StartImage throws, they
// are not told.
void Board::DispatchImage(const std::string& name) {
  StartImage(name);
  // Outside drivers dispatched next to this image; watchers in the images may run inside.
  RunPhase("dxe", [&] {
    for (const auto& component : components_) component->AfterImageEntry(name);
  });
}

// Here the configured order only selects which drivers take part. Candidates are listed in volume
// order and DxeDispatcher decides when each runs, so choosing B before A does not by itself put B
// first.
void Board::DispatchFromVolume() {
  std::vector<DispatchCandidate> candidates;
  const std::vector<std::string>& chosen = config_.dispatchOrder;
  for (const ImageFile& file : files_) {
    if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), file.name) == chosen.end()) continue;
    candidates.push_back({file.name, file.fileGuid, file.depex, file.refusal});
  }
  // A dependency counts as met as soon as one instance of the protocol can be located; the
  // interface itself is not used.
  auto installed = [this](const EFI_GUID& guid) {
    void* interface = nullptr;
    return !EfiError(firmware_.protocols().LocateProtocol(guid, nullptr, &interface));
  };
  // A GUID in a dependency may name a driver file or a protocol, so the board's files are searched
  // before the protocol names.
  auto name = [this](const EFI_GUID& guid) {
    for (const ImageFile& file : files_) {
      if (SameGuid(file.fileGuid, guid)) return file.name;
    }
    return ProtocolName(guid);
  };
  DxeDispatcher dispatcher(installed, name);
  // Each driver the dispatcher picks is started through DispatchImage, so protocols it installs
  // can satisfy later candidates. The outcome collects in dispatch_, which Report copies.
  dispatcher.Run(
      candidates, [this](const DispatchCandidate& driver) { DispatchImage(driver.name); }, dispatch_);
}

void Board::ConnectControllers() {
  // As the firmware's connect phase does: the PCI bus driver publishes a handle per function and
  // connects each one once (a second connect would start the controller again).
  RunPhase("dxe", [&] { pciBus_.ConnectControllers(); });
}

void Board::SignalReadyToBoot() {
  RunPhase("dxe", [&] { firmware_.SignalReadyToBoot(); });
}

void Board::HandOffToOs() {
  // Exit notifications still count as firmware work, so they run in the "dxe" phase. RunPhase
  // restores the phase it found, so the lasting change to "os" has to follow as a separate step.
  RunPhase("dxe", [&] { firmware_.ExitBootServices(); });
  bus_.SetPhase("os");
  // The operating system's AHCI driver takes the SATA ports it owns.
  RunPhase("os", [&] { StartSataOwners(bus_, sata(), config_.sata); });
}

// PowerOn has to come first. The order matters: controllers are connected once the drivers are
// loaded, and boot services end only after ready-to-boot has been signalled.
void Board::Boot() {
  DispatchImages();
  ConnectControllers();
  SignalReadyToBoot();
  HandOffToOs();
}

SmiRegisters Board::RaiseSoftwareSmi(const SoftwareSmi& smi) {
  if (!poweredOn_) throw std::logic_error("RaiseSoftwareSmi before PowerOn");
  SmiRegisters after;
  // Passed by reference: a reset inside the SMI (the last resume phase's request) jumps past this
  // frame, and a std::function that had to allocate for the lambda would never be freed.
  auto raise = [&] { after = smm_.RaiseSoftwareSmi(smi); };
  guard_.Run(std::ref(raise));
  return after;
}

void Board::RaiseSleepSmi(EFI_SLEEP_TYPE type) {
  if (!poweredOn_) throw std::logic_error("RaiseSleepSmi before PowerOn");
  guard_.Run([&] { smm_.RaiseSleepSmi(type); });
}

// Picks one handler for the sleep state and then calls it on each component. An unsupported state
// throws before any component has lost anything.
void Board::LosePower(EFI_SLEEP_TYPE state) {
  void (Component::*lose)() = state == SxS3   ? &Component::LoseStateForS3
                              : state == SxS4 ? &Component::LoseStateForS4
                              : state == SxS5 ? &Component::LoseStateForS5
                                              : nullptr;
  if (lose == nullptr) throw std::invalid_argument("power is lost in S3, S4 or S5 only");
  for (const auto& component : components_) (component.get()->*lose)();
}

// Components that hold nothing return nullopt and are left out, so the list may be shorter than
// components_ or empty.
std::vector<HeldState> Board::Held() {
  std::vector<HeldState> held;
  for (const auto& component : components_) {
    if (std::optional<HeldState> part = component->Held()) held.push_back(std::move(*part));
  }
  return held;
}

void Board::SaveState(const std::filesystem::path& stateFile) const {
  firmware_.SaveState(stateFile);
}

BoardReport Board::Report() {
  BoardReport report;
  report.board = config_.name;
  // Each SMRAM copy follows the boot-time run that registered it.
  const auto& smramImages = smm_.images();
  std::vector<bool> placed(smramImages.size(), false);
  // For a boot run this places at most one copy, the first unplaced one of the same name; for null
  // it places all that are left. If A registered two copies, the first follows A's run and the
  // second comes at the end.
  auto placeSmramCopies = [&](const ImageRun* bootRun) {
    for (size_t i = 0; i < smramImages.size(); ++i) {
      const SmmImage& smram = *smramImages[i];
      if (placed[i] || (bootRun != nullptr && smram.name != bootRun->name)) continue;
      placed[i] = true;
      ImageRun copy;
      copy.name = smram.name;
      copy.kind = "smm";
      copy.phase = "smm-init";
      copy.status = smram.entryStatus;
      copy.handle = smram.handle;
      copy.base = smram.image.address();
      copy.size = smram.image.size;
      copy.smramCopy = true;
      // A copy with no matching boot run counts as completed, since there is no watchdog stop to
      // tie it to.
      copy.completed = bootRun == nullptr || !bootRun->stoppedByWatchdog;
      report.images.push_back(copy);
      if (bootRun != nullptr) return;
    }
  };
  for (const ImageRun& run : runs_) {
    report.images.push_back(run);
    placeSmramCopies(&run);
  }
  placeSmramCopies(nullptr);
  report.dispatch = dispatch_;
  report.firmware = firmware_.Report();
  // Removes the changes made during set-up: with 3 of them among 10, the last 7 remain. The min
  // keeps the erase inside the list if it is shorter than the count.
  auto dropSetUp = [](auto& changes, size_t count) {
    changes.erase(changes.begin(), changes.begin() + static_cast<std::ptrdiff_t>(std::min(count, changes.size())));
  };
  dropSetUp(report.firmware.variableChanges, variableChangesAtPowerOn_);
  dropSetUp(report.firmware.cmosChanges, cmosChangesAtPowerOn_);
  report.postCodes = core_.PostCodes().Codes();
  report.simulatedNs = bus_.Now();
  // An early end outranks the hand-off, so a run that stopped after reaching the OS reports the
  // stop. The watchdog message is filled in only when the platform did not end by itself.
  if (std::optional<std::string> end = EndedBy()) {
    report.runEnd = *end;
    if (!guard_.platformEnd()) report.watchdog = guard_.stopMessage();
  } else if (report.firmware.handedOff) {
    report.runEnd = "handed off";
  }
  for (const auto& component : components_) {
    if (std::optional<ReportSection> section = component->Section()) report.sections.push_back(std::move(*section));
  }
  return report;
}

}  // namespace sim
