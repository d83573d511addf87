// The boot-services table: EFIAPI thunks that log each call, honour armed faults and the
// hand-off, and forward to the firmware's components.
#include <cstring>
#include <vector>

#include "platform/guids.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/service_call.h"
#include "sim/parts/text.h"

namespace sim {

namespace {

// Passed with each service name below, so that calls are logged as boot services and not as
// another table's.
constexpr ServiceKind kBoot = ServiceKind::Boot;

// Common body of the table slots that have no implementation. Those thunks leave their parameters
// unnamed and touch none of them, so a caller's output variables keep their old contents and the
// returned status is the only answer.
EfiStatus Unsupported(const char* service) {
  return UnsupportedService(service, kBoot);
}

// Lets a thunk name its protocol in the log before the null check has run; a null pointer shows as
// "(null)" instead of being dereferenced.
std::string GuidArg(const EFI_GUID* guid) {
  return guid ? FormatGuid(*guid) : "(null)";
}

// The service returns the previous TPL and has no status to fail with. A refused call therefore
// raises nothing and returns the current level, so a caller that later restores the returned value
// asks for the level it was left at.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL newTpl) {
  CallScope call("RaiseTPL", kBoot);
  call.Arg("tpl", newTpl);
  EventDispatcher& events = call.firmware().events();
  if (call.Refused()) return events.currentTpl();
  return events.Raise(newTpl);
}

void EFIAPI RestoreTpl(EFI_TPL oldTpl) {
  CallScope call("RestoreTPL", kBoot);
  call.Arg("tpl", oldTpl);
  // With no status to return, a refused restore just leaves the TPL where it is, and the caller
  // gets no sign of it.
  if (call.Refused()) return;
  call.firmware().events().Restore(oldTpl);
}

EfiStatus EFIAPI AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*) {
  return Unsupported("AllocatePages");
}
EfiStatus EFIAPI FreePages(EFI_PHYSICAL_ADDRESS, UINTN) {
  return Unsupported("FreePages");
}
EfiStatus EFIAPI GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) {
  return Unsupported("GetMemoryMap");
}

// Shows the order the implemented thunks share: open the scope, attach the operands, test for
// refusal, validate, forward. The operands go in before the refusal test so that a refused call
// carries them too. *buffer is written only on success.
EfiStatus EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  CallScope call("AllocatePool", kBoot);
  call.Arg("type", type).Arg("size", size);
  if (auto refused = call.Refused()) return *refused;
  // OEM (0x70000000..0x7FFFFFFF) and OS (0x80000000..) types are accepted as in UEFI.
  bool validType =
      (type < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory) || type >= 0x70000000u;
  // Types between the two accepted ranges fail: 0x10000 is above EfiMaxMemoryType but below
  // 0x70000000. EfiConventionalMemory and EfiPersistentMemory lie in the first range and are
  // excluded by name.
  if (buffer == nullptr || !validType) return call.Return(EFI_INVALID_PARAMETER);
  Firmware& fw = call.firmware();
  // The block is charged to the image running now, so the image must be read from the log during
  // the call.
  void* block = fw.pool().Allocate(type, size, fw.log().currentImage());
  if (block == nullptr) return call.Return(EFI_OUT_OF_RESOURCES);
  *buffer = block;
  // Attached only once there is a block, so an AllocatePool call logged without an address is one
  // that failed.
  call.Arg("address", PointerArg(block));
  return call.Return(EFI_SUCCESS);
}

EfiStatus EFIAPI FreePool(void* buffer) {
  CallScope call("FreePool", kBoot);
  call.Arg("address", PointerArg(buffer));
  if (auto refused = call.Refused()) return *refused;
  Firmware& fw = call.firmware();
  // The pool itself decides whether it holds the pointer. A false answer gives the caller an error
  // status and also leaves a diagnostic, which stays visible when the caller ignores the status.
  if (!fw.pool().Free(buffer)) {
    fw.log().AddDiagnostic("free-pool-foreign", "FreePool(" + Hex(PointerArg(buffer)) +
                                                    ") of a pointer AllocatePool did not hand out (or already freed)");
    return call.Return(EFI_INVALID_PARAMETER);
  }
  return call.Return(EFI_SUCCESS);
}

// Shares EventDispatcher::Create with CreateEventEx; the null before `event` is the absent event
// group. Type, TPL and pointers are not checked here, so the status is whatever Create decides.
EfiStatus EFIAPI CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void* context, EFI_EVENT* event) {
  CallScope call("CreateEvent", kBoot);
  call.Arg("type", type).Arg("tpl", notifyTpl);
  if (auto refused = call.Refused()) return *refused;
  return call.Return(call.firmware().events().Create(type, notifyTpl, notify, context, nullptr, event));
}

EfiStatus EFIAPI CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                               const EFI_GUID* group, EFI_EVENT* event) {
  CallScope call("CreateEventEx", kBoot);
  // A null group is a legal argument, meaning an event that belongs to no group, so the subject is
  // left empty here and not shown as "(null)" as GuidArg would.
  call.Subject(group ? FormatGuid(*group) : "").Arg("type", type).Arg("tpl", notifyTpl);
  if (auto refused = call.Refused()) return *refused;
  // Create takes a plain void* for both services, while this one receives its context as const;
  // the cast only bridges the two signatures.
  return call.Return(
      call.firmware().events().Create(type, notifyTpl, notify, const_cast<void*>(context), group, event));
}

EfiStatus EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) {
  return Unsupported("SetTimer");
}
EfiStatus EFIAPI WaitForEvent(UINTN, EFI_EVENT*, UINTN*) {
  return Unsupported("WaitForEvent");
}

EfiStatus EFIAPI SignalEvent(EFI_EVENT event) {
  CallScope call("SignalEvent", kBoot);
  call.Arg("event", PointerArg(event));
  if (auto refused = call.Refused()) return *refused;
  return call.Return(call.firmware().events().Signal(event));
}

EfiStatus EFIAPI CloseEvent(EFI_EVENT event) {
  CallScope call("CloseEvent", kBoot);
  call.Arg("event", PointerArg(event));
  if (auto refused = call.Refused()) return *refused;
  return call.Return(call.firmware().events().Close(event));
}

EfiStatus EFIAPI CheckEvent(EFI_EVENT) {
  return Unsupported("CheckEvent");
}
// Takes no parameters, yet can be called with any: in the Microsoft x64 convention the caller
// cleans up the stack arguments, so the return works whatever was passed.
EfiStatus EFIAPI ReservedSlot() {
  return Unsupported("Reserved");
}

// The handle is both input and output: a null *handle asks Install for a new handle, which it
// stores there. The log shows the value on entry.
EfiStatus EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                          EFI_INTERFACE_TYPE interfaceType, void* interface) {
  CallScope call("InstallProtocolInterface", kBoot);
  call.Subject(GuidArg(protocol)).Arg("handle", PointerArg(handle ? *handle : nullptr));
  if (auto refused = call.Refused()) return *refused;
  // Must come before *protocol below. EFI_NATIVE_INTERFACE is the only interface type accepted.
  if (protocol == nullptr || interfaceType != EFI_NATIVE_INTERFACE) {
    return call.Return(EFI_INVALID_PARAMETER);
  }
  return call.Return(call.firmware().protocols().Install(handle, *protocol, interface));
}

EfiStatus EFIAPI ReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, void*, void*) {
  return Unsupported("ReinstallProtocolInterface");
}

// The handle comes by value, so if it dies with its last interface the caller's variable still
// holds the old value.
EfiStatus EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface) {
  CallScope call("UninstallProtocolInterface", kBoot);
  call.Subject(GuidArg(protocol)).Arg("handle", PointerArg(handle));
  if (auto refused = call.Refused()) return *refused;
  if (protocol == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(call.firmware().protocols().Uninstall(handle, *protocol, interface));
}

EfiStatus EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  CallScope call("HandleProtocol", kBoot);
  call.Subject(GuidArg(protocol)).Arg("handle", PointerArg(handle));
  if (auto refused = call.Refused()) return *refused;
  // Checked here because the GUID is dereferenced on the next line; handle and interface go to the
  // protocol database as given.
  if (protocol == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(call.firmware().protocols().HandleProtocol(handle, *protocol, interface));
}

// The value stored through `registration` is the key a caller later hands to LocateProtocol, or to
// LocateHandleBuffer as its search key, to find the newly installed interfaces.
EfiStatus EFIAPI RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  CallScope call("RegisterProtocolNotify", kBoot);
  call.Subject(GuidArg(protocol)).Arg("event", PointerArg(event));
  if (auto refused = call.Refused()) return *refused;
  if (protocol == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(call.firmware().protocols().RegisterNotify(*protocol, event, registration));
}

EfiStatus EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, void*, UINTN*, EFI_HANDLE*) {
  return Unsupported("LocateHandle");
}
EfiStatus EFIAPI LocateDevicePath(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*) {
  return Unsupported("LocateDevicePath");
}

EfiStatus EFIAPI InstallConfigurationTable(const EFI_GUID* guid, void* table) {
  CallScope call("InstallConfigurationTable", kBoot);
  call.Subject(GuidArg(guid)).Arg("table", PointerArg(table));
  if (auto refused = call.Refused()) return *refused;
  // Only the GUID is checked. A null table is passed on, since in UEFI that is the request to
  // remove the entry.
  if (guid == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(call.firmware().InstallConfigurationTable(*guid, table));
}

EfiStatus EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN, EFI_HANDLE*) {
  return Unsupported("LoadImage");
}
EfiStatus EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**) {
  return Unsupported("StartImage");
}
EfiStatus EFIAPI Exit(EFI_HANDLE, EfiStatus, UINTN, CHAR16*) {
  return Unsupported("Exit");
}
EfiStatus EFIAPI UnloadImage(EFI_HANDLE) {
  return Unsupported("UnloadImage");
}

// mapKey is logged but not compared with anything: GetMemoryMap is unsupported here, so a caller
// has no way to obtain a current key. Once past the refusal test, the hand-off goes ahead and the
// call reports success.
EfiStatus EFIAPI ExitBootServicesThunk(EFI_HANDLE imageHandle, UINTN mapKey) {
  CallScope call("ExitBootServices", kBoot);
  call.Arg("image", PointerArg(imageHandle)).Arg("mapKey", mapKey);
  if (auto refused = call.Refused()) return *refused;
  call.firmware().ExitBootServices();
  return call.Return(EFI_SUCCESS);
}

EfiStatus EFIAPI GetNextMonotonicCount(UINT64*) {
  return Unsupported("GetNextMonotonicCount");
}
EfiStatus EFIAPI Stall(UINTN) {
  return Unsupported("Stall");
}
EfiStatus EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) {
  return Unsupported("SetWatchdogTimer");
}

// The last parameter, UEFI's Recursive flag, is neither logged nor passed on, so a caller's choice
// there has no effect on the connect.
EfiStatus EFIAPI ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImageHandles,
                                   EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath, BOOLEAN) {
  CallScope call("ConnectController", kBoot);
  call.Arg("controller", PointerArg(controller));
  if (auto refused = call.Refused()) return *refused;
  return call.Return(
      call.firmware().protocols().ConnectController(controller, driverImageHandles, remainingDevicePath));
}

EfiStatus EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return Unsupported("DisconnectController");
}

EfiStatus EFIAPI OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                              EFI_HANDLE controller, UINT32 attributes) {
  CallScope call("OpenProtocol", kBoot);
  call.Subject(GuidArg(protocol))
      .Arg("handle", PointerArg(handle))
      .Arg("agent", PointerArg(agent))
      .Arg("controller", PointerArg(controller))
      .Arg("attributes", attributes);
  if (auto refused = call.Refused()) return *refused;
  // Only the GUID is checked. A null interface is passed on, because UEFI permits one when the
  // attributes merely test for the protocol.
  if (protocol == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(
      call.firmware().protocols().OpenProtocol(handle, *protocol, interface, agent, controller, attributes));
}

// Handle, protocol, agent and controller together identify the open to be closed, so they must
// match those given to OpenProtocol.
EfiStatus EFIAPI CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller) {
  CallScope call("CloseProtocol", kBoot);
  call.Subject(GuidArg(protocol))
      .Arg("handle", PointerArg(handle))
      .Arg("agent", PointerArg(agent))
      .Arg("controller", PointerArg(controller));
  if (auto refused = call.Refused()) return *refused;
  if (protocol == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(call.firmware().protocols().CloseProtocol(handle, *protocol, agent, controller));
}

EfiStatus EFIAPI OpenProtocolInformation(EFI_HANDLE, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*) {
  return Unsupported("OpenProtocolInformation");
}
EfiStatus EFIAPI ProtocolsPerHandle(EFI_HANDLE, EFI_GUID***, UINTN*) {
  return Unsupported("ProtocolsPerHandle");
}

EfiStatus EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, void* searchKey,
                                    UINTN* count, EFI_HANDLE** buffer) {
  CallScope call("LocateHandleBuffer", kBoot);
  // Some search types, such as all handles, use no protocol, so a null one is normal and leaves
  // the subject empty.
  call.Subject(protocol ? FormatGuid(*protocol) : "").Arg("searchType", searchType);
  if (auto refused = call.Refused()) return *refused;
  // From here on the outputs are cleared first, so a failed search or allocation leaves a count of
  // 0 and a null buffer. A refused call returns earlier and leaves both untouched.
  if (count == nullptr || buffer == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  *count = 0;
  *buffer = nullptr;
  Firmware& fw = call.firmware();
  std::vector<EFI_HANDLE> handles;
  // Results go into a local vector first, as the array's size is known only after the search: 3
  // handles need 3 x 8 = 24 bytes of pool.
  EfiStatus status = fw.protocols().LocateHandles(searchType, protocol, searchKey, &handles);
  if (EfiError(status)) return call.Return(status);
  // The array is pool memory the caller frees, so it is charged to the calling image.
  void* array = fw.pool().Allocate(EfiBootServicesData, handles.size() * sizeof(EFI_HANDLE), fw.log().currentImage());
  if (array == nullptr) return call.Return(EFI_OUT_OF_RESOURCES);
  std::memcpy(array, handles.data(), handles.size() * sizeof(EFI_HANDLE));
  *count = handles.size();
  *buffer = static_cast<EFI_HANDLE*>(array);
  call.Arg("count", handles.size());
  return call.Return(EFI_SUCCESS);
}

EfiStatus EFIAPI LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  CallScope call("LocateProtocol", kBoot);
  call.Subject(GuidArg(protocol)).Arg("registration", PointerArg(registration));
  // Unlike the other lookups, a refusal here also nulls the output, so a caller that tests the
  // pointer instead of the status does not pick up a stale value.
  if (auto refused = call.Refused()) {
    if (interface != nullptr) *interface = nullptr;
    return *refused;
  }
  if (protocol == nullptr) return call.Return(EFI_INVALID_PARAMETER);
  return call.Return(call.firmware().protocols().LocateProtocol(*protocol, registration, interface));
}

// Reads the (GUID*, interface) pairs of the two multiple-interface services up to the
// terminating null GUID. More than kMaxPairs pairs means a missing terminator.
constexpr size_t kMaxPairs = 64;
// Borrows both pointers from the caller's argument list, so a pair is valid only during the call.
// The GUID is never null, because ReadPairs stops at a null one.
struct InterfacePair {
  const EFI_GUID* guid;
  void* interface;
};

// Uses the Microsoft form of va_list because the EFIAPI callers pass their arguments by that
// convention, which the host's own va_list need not match.
bool ReadPairs(__builtin_ms_va_list& args, std::vector<InterfacePair>* pairs) {
  for (;;) {
    auto* guid = __builtin_va_arg(args, const EFI_GUID*);
    // Tested before the limit, so exactly 64 pairs followed by the null GUID are accepted; a 65th
    // GUID gives false. No interface is read after the terminator, as the caller passes none.
    if (guid == nullptr) return true;
    if (pairs->size() == kMaxPairs) return false;
    pairs->push_back(InterfacePair{guid, __builtin_va_arg(args, void*)});
  }
}

// Makes one log subject from the pairs, separated by commas without spaces; no pairs give an empty
// string.
std::string GuidList(const std::vector<InterfacePair>& pairs) {
  std::string list;
  for (const InterfacePair& pair : pairs) list += (list.empty() ? "" : ",") + FormatGuid(*pair.guid);
  return list;
}

EfiStatus EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  std::vector<InterfacePair> pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  // The pairs are read before the scope opens because the log subject lists them, for refused
  // calls as well.
  bool terminated = ReadPairs(args, &pairs);
  __builtin_ms_va_end(args);

  CallScope call("InstallMultipleProtocolInterfaces", kBoot);
  call.Subject(GuidList(pairs)).Arg("handle", PointerArg(handle ? *handle : nullptr));
  if (auto refused = call.Refused()) return *refused;
  if (handle == nullptr || !terminated) return call.Return(EFI_INVALID_PARAMETER);

  // As in UEFI, watchers run once every interface is in place.
  Firmware& fw = call.firmware();
  // Holds back notify functions at TPL_NOTIFY and below while the interfaces go in one by one.
  // Every path from here must reach the Restore below, or the TPL would stay raised.
  EFI_TPL oldTpl = fw.events().Raise(TPL_NOTIFY);
  // The first Install on a null handle overwrites *handle with the new one, so the value on entry
  // is kept for the rollback.
  EFI_HANDLE original = *handle;
  EfiStatus status = EFI_SUCCESS;
  size_t installed = 0;
  // On exit `installed` is the number of interfaces in place, which the rollback relies on. With
  // no pairs the loop does not run and the status stays EFI_SUCCESS.
  for (; installed < pairs.size(); ++installed) {
    status = fw.protocols().Install(handle, *pairs[installed].guid, pairs[installed].interface);
    if (EfiError(status)) break;
  }
  // Undoes the work in reverse: if the third of three pairs fails, `installed` is 2 and pairs 1
  // and 0 are removed. *handle must keep the working handle until the loop ends, as Uninstall
  // needs it; only then does the caller get the original value back.
  if (EfiError(status)) {
    while (installed > 0) {
      --installed;
      fw.protocols().Uninstall(*handle, *pairs[installed].guid, pairs[installed].interface);
    }
    *handle = original;
  }
  fw.events().Restore(oldTpl);
  return call.Return(status);
}

// Removes the pairs in the order given and stops at the first that fails. The TPL is not raised
// here, unlike in the install counterpart.
EfiStatus EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  std::vector<InterfacePair> pairs;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  bool terminated = ReadPairs(args, &pairs);
  __builtin_ms_va_end(args);

  CallScope call("UninstallMultipleProtocolInterfaces", kBoot);
  call.Subject(GuidList(pairs)).Arg("handle", PointerArg(handle));
  if (auto refused = call.Refused()) return *refused;
  if (!terminated) return call.Return(EFI_INVALID_PARAMETER);

  Firmware& fw = call.firmware();
  size_t removed = 0;
  // `removed` counts the successes and so is also the index of the pair that failed, which must
  // not be put back.
  for (; removed < pairs.size(); ++removed) {
    if (EfiError(fw.protocols().Uninstall(handle, *pairs[removed].guid, pairs[removed].interface))) {
      break;
    }
  }
  // Also the result for an empty list, where both numbers are 0.
  if (removed == pairs.size()) return call.Return(EFI_SUCCESS);
  // All or nothing: put back what was removed (the handle may have died with its last one,
  // in which case the interfaces come back on a new handle, as UEFI also allows).
  EFI_HANDLE restored = fw.protocols().IsHandle(handle) ? handle : nullptr;
  // If C fails in A, B, C, `removed` is 2 and B, then A, go back. When `restored` starts null, the
  // first Install fills it and the later ones join the same handle. The caller's own handle value
  // cannot be updated, as it was passed by value.
  while (removed > 0) {
    --removed;
    fw.protocols().Install(&restored, *pairs[removed].guid, pairs[removed].interface);
  }
  // The caller gets this one status whatever error the failing Uninstall gave.
  return call.Return(EFI_INVALID_PARAMETER);
}

EfiStatus EFIAPI CalculateCrc32(void*, UINTN, UINT32*) {
  return Unsupported("CalculateCrc32");
}

void EFIAPI CopyMem(void* destination, const void* source, UINTN length) {
  CallScope call("CopyMem", kBoot);
  call.Arg("destination", PointerArg(destination)).Arg("source", PointerArg(source)).Arg("length", length);
  if (call.Refused()) return;
  // memmove, as UEFI allows the two ranges to overlap. A zero length skips the call, since null
  // pointers are not valid arguments to it even for no bytes.
  if (length != 0) std::memmove(destination, source, length);
}

void EFIAPI SetMem(void* buffer, UINTN size, UINT8 value) {
  CallScope call("SetMem", kBoot);
  call.Arg("buffer", PointerArg(buffer)).Arg("size", size).Arg("value", value);
  if (call.Refused()) return;
  // Size and value change places: SetMem takes the size before the value, memset the value before
  // the size.
  if (size != 0) std::memset(buffer, value, size);
}

}  // namespace

// Fills the table that images call through. Unimplemented services get a thunk too, so calling one
// returns a status where an empty slot would be a jump to null. A newly implemented service needs
// its thunk assigned here.
void Firmware::FillBootServices() {
  EFI_BOOT_SERVICES& bs = bootServices_;
  FillTableHeader(bs.Hdr, EFI_BOOT_SERVICES_SIGNATURE, sizeof(EFI_BOOT_SERVICES));
  bs.RaiseTPL = RaiseTpl;
  bs.RestoreTPL = RestoreTpl;
  bs.AllocatePages = AllocatePages;
  bs.FreePages = FreePages;
  bs.GetMemoryMap = GetMemoryMap;
  bs.AllocatePool = AllocatePool;
  bs.FreePool = FreePool;
  bs.CreateEvent = CreateEvent;
  bs.SetTimer = SetTimer;
  bs.WaitForEvent = WaitForEvent;
  bs.SignalEvent = SignalEvent;
  bs.CloseEvent = CloseEvent;
  bs.CheckEvent = CheckEvent;
  bs.InstallProtocolInterface = InstallProtocolInterface;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterface;
  bs.UninstallProtocolInterface = UninstallProtocolInterface;
  bs.HandleProtocol = HandleProtocol;
  // The reserved slot holds a function too, so a stray call through it is logged, not a crash.
  bs.Reserved = reinterpret_cast<void*>(ReservedSlot);
  bs.RegisterProtocolNotify = RegisterProtocolNotify;
  bs.LocateHandle = LocateHandle;
  bs.LocateDevicePath = LocateDevicePath;
  // Needs the sim:: prefix: inside this member function the bare name would find
  // Firmware::InstallConfigurationTable, which has a different signature, before the thunk.
  bs.InstallConfigurationTable = sim::InstallConfigurationTable;
  bs.LoadImage = LoadImage;
  bs.StartImage = StartImage;
  bs.Exit = Exit;
  bs.UnloadImage = UnloadImage;
  // The thunk's own name keeps it apart from Firmware::ExitBootServices, which the bare service
  // name would find here.
  bs.ExitBootServices = ExitBootServicesThunk;
  bs.GetNextMonotonicCount = GetNextMonotonicCount;
  bs.Stall = Stall;
  bs.SetWatchdogTimer = SetWatchdogTimer;
  bs.ConnectController = ConnectController;
  bs.DisconnectController = DisconnectController;
  bs.OpenProtocol = OpenProtocol;
  bs.CloseProtocol = CloseProtocol;
  bs.OpenProtocolInformation = OpenProtocolInformation;
  bs.ProtocolsPerHandle = ProtocolsPerHandle;
  bs.LocateHandleBuffer = LocateHandleBuffer;
  bs.LocateProtocol = LocateProtocol;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  bs.CalculateCrc32 = CalculateCrc32;
  bs.CopyMem = CopyMem;
  bs.SetMem = SetMem;
  bs.CreateEventEx = CreateEventEx;
}

}  // namespace sim
