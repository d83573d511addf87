// The simulated board: owns the bus, the chipset core on it and the device models, the firmware core and the images,
// and runs the boot phases. Tests and boardsim drive it through this API:
//
//   sim::Board board(sim::DefaultBoardConfig(), imagesDir);
//   board.PowerOn(stateFile);          // factory state, then the persisted state if any
//   board.Boot();                      // dispatch, connect, ready-to-boot, hand-off
//   board.SaveState(stateFile);
//   sim::BoardReport report = board.Report();
//
// Everything that may enter image code runs through RunGuarded (or RunPhase): a watchdog stop
// deep inside an image comes back as a WatchdogStop exception thrown from here, a reset or
// power-off that a device model carries out (sim/chipset/reset_logic.h, pm1_block.h) as
// PlatformEnded. After either the board refuses to run anything more; Report() and SaveState()
// still work (a reset and a power-off keep the non-volatile variables and CMOS).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board_config.h"
#include "sim/board/guarded_call.h"
#include "sim/bus/bus.h"
#include "sim/chipset/chipset_core.h"
#include "sim/chipset/pci_topology.h"
#include "sim/chipset/sata_controller.h"
#include "sim/cpu/cpu_runner.h"
#include "sim/firmware/dxe_dispatcher.h"
#include "sim/firmware/firmware.h"
#include "sim/loader/image_loader.h"
#include "sim/outside/pci_bus_driver.h"
#include "sim/parts/component.h"
#include "sim/smm/smm_foundation.h"

namespace sim {

// Input the board cannot work with: a missing image folder, an image that is not a simulator
// image, an unreadable state file. boardsim turns it into exit status 2.
class BoardInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One image file of the board's firmware volume.
struct ImageFile {
  std::string name;     // file name without .efi
  EFI_GUID fileGuid{};  // the FFS file name the image's device path carries
  std::vector<uint8_t> bytes;
  uint16_t subsystem = 0;
  std::string kind;  // "dxe" (boot-service driver) or "smm" (runtime driver)
  // From a volume: the DXE_DEPEX section (nullopt when the file has none), and why the file is
  // unusable (a checksum that fails, no PE32 section), which keeps it from being dispatched.
  std::optional<std::vector<uint8_t>> depex;
  std::string refusal;
};

// What happened when the board dispatched one image.
struct ImageRun {
  std::string name;
  std::string kind;
  std::string phase;  // bus phase its entry ran in
  EfiStatus status = EFI_SUCCESS;
  EFI_HANDLE handle = nullptr;
  uint64_t base = 0;
  uint32_t size = 0;
  uint64_t startNs = 0;  // simulated time at entry and at return
  uint64_t endNs = 0;
  std::vector<uint8_t> postCodes;  // written to port 0x80 during its entry
  bool completed = false;          // the entry returned
  bool stoppedByWatchdog = false;  // the watchdog ended the run inside this entry
  // The SMM foundation's second copy, which EFI_SMM_BASE_PROTOCOL.Register entered in SMRAM
  // (phase "smm-init") during the boot-time copy's entry; its time and post codes are the boot
  // copy's.
  bool smramCopy = false;
};

struct BoardReport {
  std::string board;
  std::vector<ImageRun> images;
  // What the DXE dispatcher did with each file of the volume (empty for loose images).
  std::vector<DispatchOutcome> dispatch;
  FirmwareReport firmware;
  std::vector<uint8_t> postCodes;
  uint64_t simulatedNs = 0;
  std::optional<std::string> watchdog;  // the stop diagnostic, when the run was stopped
  // How the run ended: "handed off", "reset (0xCF9 0x06)", "powered off (S5)", "power cycle (RTC
  // alarm)", "watchdog" (platform_end.h); empty while the boot has not reached the hand-off.
  std::string runEnd;
  std::vector<ReportSection> sections;  // the components', in board order
};

class Board {
 public:
  // `firmware` is a firmware volume (a file: its DRIVER files are the images, dispatched by
  // their dependency expressions) or a folder of loose images (every .efi file, dispatched in
  // the deliverables' declared order). Throws BoardInputError when it is missing or cannot be
  // walked, when an image is not a loadable simulator image, or when the dispatch order names an
  // absent image.
  Board(BoardConfig config, const std::filesystem::path& firmware);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Factory state (config), then the persisted state from `stateFile` when it is given and
  // exists. Publishes the platform protocols, the HOB list and the firmware volume's handle.
  void PowerOn(const std::optional<std::filesystem::path>& stateFile);

  // Loads and enters every image in dispatch order, in phase "dxe": from a volume, as the DXE
  // dispatcher allows (the board file's dispatch list, when given, picks the candidates).
  void DispatchImages();
  void ConnectControllers();
  void SignalReadyToBoot();
  // Exit boot services; the bus phase becomes "os".
  void HandOffToOs();
  // Cold boot: the four steps above.
  void Boot();

  // SMIs, raised through the SMM foundation in the current bus phase (usually "os"); the
  // handlers run in phase "smi". Software SMIs return the register images after the SMI.
  SmiRegisters RaiseSoftwareSmi(const SoftwareSmi& smi);
  void RaiseSleepSmi(EFI_SLEEP_TYPE type);

  // The power loss of S3, S4 or S5 (SxS3, SxS4, SxS5; others throw std::invalid_argument) in
  // every component, in board order.
  void LosePower(EFI_SLEEP_TYPE state);
  // What every component that holds something across a resume holds now, in board order
  // (Component::Held; CompareHeld compares two of them).
  std::vector<HeldState> Held();

  // Loads the image named `name` and enters it, in the current bus phase. The SMM foundation's
  // second copies do not come through here; see ImageFileAt and LoadPeImage.
  const ImageRun& StartImage(const std::string& name);

  // Runs work that may enter image code, with the bus in `phase`, restoring the phase after.
  void RunPhase(const std::string& phase, const std::function<void()>& work);
  void RunGuarded(const std::function<void()>& work) { guard_.Run(work); }
  // What ended the run when the platform or the watchdog did, as the report's run end says it
  // ("reset (0xCF9 0x06)", "powered off (S5)", "watchdog"); nullopt while the board still runs.
  std::optional<std::string> EndedBy() const;

  void SaveState(const std::filesystem::path& stateFile) const;
  BoardReport Report();

  const BoardConfig& config() const { return config_; }
  Bus& bus() { return bus_; }
  ChipsetCore& core() { return core_; }
  Firmware& firmware() { return firmware_; }
  SmmFoundation& smm() { return smm_; }
  // The board's components in order, and the one of type T (std::logic_error when absent).
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
  template <class T>
  T& component() {
    if (T* found = FindComponent<T>()) return *found;
    throw std::logic_error("the board has no such component");
  }
  // The component of type T, or nullptr when the board has none (a part its settings leave out).
  template <class T>
  T* FindComponent() {
    for (const auto& part : components_) {
      if (auto* found = dynamic_cast<T*>(part.get())) return found;
    }
    return nullptr;
  }
  PciTopology& pci() { return component<PciTopology>(); }
  PciBusDriver& pciBus() { return pciBus_; }
  SataController& sata() { return dynamic_cast<SataController&>(*bus_.PciFunction(SataController::kLocation)); }
  const TraceLog& trace() const { return bus_.Trace(); }
  const std::vector<ImageRun>& runs() const { return runs_; }
  // The image file a device path names (its FV-file node), or nullptr.
  const ImageFile* ImageFileAt(const EFI_DEVICE_PATH_PROTOCOL* path) const;
  const ImageFile* FindImageFile(const std::string& name) const;
  EFI_HANDLE volumeHandle() const { return volumeHandle_; }
  // The dispatch order this board uses over loose images.
  std::vector<std::string> DispatchOrder() const;
  // What the DXE dispatcher did, when the board runs a volume.
  const std::vector<DispatchOutcome>& dispatch() const { return dispatch_; }

 private:
  EFI_DEVICE_PATH_PROTOCOL* BuildDevicePath(const std::vector<std::vector<uint8_t>>& nodes);
  void ReadImageFolder(const std::filesystem::path& imagesDir);
  void ReadVolume(const std::filesystem::path& volumeFile);
  void DispatchFromVolume();
  // Starts the image, then lets the outside drivers that follow it run.
  void DispatchImage(const std::string& name);

  BoardConfig config_;
  Bus bus_;
  ChipsetCore core_;  // built on the bus, before the models that claim its registers
  Firmware firmware_;
  SmmFoundation smm_;    // created at power-on with the bus and the firmware; SMRAM copies live here
  PciBusDriver pciBus_;  // root bridge at power-on; PCI I/O handles when controllers connect
  // Built with the board, installed at power-on; destroyed before the firmware they use.
  std::vector<std::unique_ptr<Component>> components_;
  ImageCallGuard guard_;
  LowMemoryPages imagePages_;
  std::vector<ImageFile> files_;
  std::vector<ImageRun> runs_;
  bool fromVolume_ = false;
  std::vector<DispatchOutcome> dispatch_;
  std::vector<LoadedImage> loaded_;
  EFI_HANDLE volumeHandle_ = nullptr;
  bool poweredOn_ = false;
  // Changes made while setting the board up (factory variables) are not the images' doing.
  size_t variableChangesAtPowerOn_ = 0;
  size_t cmosChangesAtPowerOn_ = 0;
  // Runs the images built for the board; made with the first of them, destroyed first.
  std::unique_ptr<CpuRunner> cpu_;
  CpuRunner& Cpu();
};

// "EFI_SUCCESS", "EFI_NOT_FOUND", ...; other values as "warning 0x..." or "error 0x...".
std::string EfiStatusName(EfiStatus status);

// The deterministic FFS file name of the image called `name` in the board's firmware volume.
EFI_GUID ImageFileGuid(const std::string& name);

}  // namespace sim
