// Handles, protocol interfaces, protocol-install notifications, open-protocol records and the
// driver-binding connection model.
//
// Handles and registrations are records that are never freed, so an EFI_HANDLE or a
// registration key stays unique for the whole run; a handle whose last protocol is removed is
// dead and no longer accepted. Interfaces are ordered by installation, which is what
// LocateProtocol's "first installed instance" and the registration keys follow.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/driver_model.h"
#include "platform/uefi_types.h"
#include "sim/firmware/event_dispatcher.h"
#include "sim/firmware/service_log.h"

namespace sim {

struct OpenRecord {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  uint32_t attributes = 0;
  uint32_t openCount = 0;
};

// One install or uninstall, for the report.
struct ProtocolEvent {
  enum class Kind { Installed, Uninstalled };
  Kind kind = Kind::Installed;
  EFI_GUID guid{};
  uint64_t handleNumber = 0;  // 1, 2, ... in order of handle creation
  void* interface = nullptr;
  std::string image;  // who installed or removed it, "" when unknown
};

class ProtocolDatabase {
 public:
  ProtocolDatabase(EventDispatcher& events, ServiceLog& log);

  EfiStatus Install(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface);
  EfiStatus Uninstall(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  EfiStatus HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void** interface) const;
  EfiStatus LocateProtocol(const EFI_GUID& guid, void* registration, void** interface);
  // AllHandles, ByProtocol, or ByRegisterNotify (the next new handle for that key).
  EfiStatus LocateHandles(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* guid, void* searchKey,
                          std::vector<EFI_HANDLE>* handles);
  EfiStatus RegisterNotify(const EFI_GUID& guid, EFI_EVENT event, void** registration);
  void DropRegistrationsOf(EFI_EVENT event);

  EfiStatus OpenProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void** interface, EFI_HANDLE agent,
                         EFI_HANDLE controller, uint32_t attributes);
  EfiStatus CloseProtocol(EFI_HANDLE handle, const EFI_GUID& guid, EFI_HANDLE agent, EFI_HANDLE controller);
  std::vector<OpenRecord> OpenRecords(EFI_HANDLE handle, const EFI_GUID& guid) const;

  // For every driver binding installed (in installation order), optionally only those whose
  // DriverBindingHandle is in the null-terminated `driverImageHandles` list: Supported, and
  // Start when supported. EFI_SUCCESS when some driver started, else EFI_NOT_FOUND.
  EfiStatus ConnectController(EFI_HANDLE controller, const EFI_HANDLE* driverImageHandles,
                              EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath);
  // ConnectController on every handle that exists now, in creation order.
  void ConnectAll();

  bool IsHandle(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;
  uint64_t HandleNumber(EFI_HANDLE handle) const;  // 0 for values that are not handles
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;
  const std::vector<ProtocolEvent>& history() const { return history_; }

 private:
  struct Interface {
    EFI_GUID guid;
    void* interface;
    uint64_t sequence;
    std::string owner;
    std::vector<OpenRecord> opens;
  };
  struct HandleRecord {
    uint64_t number;
    bool alive = true;
    std::vector<Interface> interfaces;
  };
  struct Registration {
    EFI_GUID guid;
    EFI_EVENT event;
    uint64_t position;  // sequence of the last interface returned through this key
    bool active = true;
  };

  HandleRecord* Live(EFI_HANDLE handle) const;
  Interface* Find(HandleRecord& record, const EFI_GUID& guid) const;
  Registration* ActiveRegistration(void* key) const;
  // The handle and interface installed first after `position` for `guid`, or nullptr.
  std::pair<HandleRecord*, Interface*> NextAfter(const EFI_GUID& guid, uint64_t position) const;

  EventDispatcher& events_;
  ServiceLog& log_;
  std::vector<std::unique_ptr<HandleRecord>> handles_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::vector<ProtocolEvent> history_;
  uint64_t nextSequence_ = 1;
};

}  // namespace sim
