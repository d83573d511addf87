/*
 * Boots a board and, between connecting the controllers and ready-to-boot, asks the ROM table
 * protocol for one record and copies its data out; the boot goes on to the hand-off whether or not
 * the record was found.
 */
#include "sim/board/rom_table_lookup.h"

#include "platform/guids.h"
#include "platform/rom_table.h"
#include "sim/cpu/efi_call.h"

namespace sim {

RomTableLookup BootLookingUpRomRecord(Board& board, uint8_t key, uint8_t subKey) {
  board.DispatchImages();
  board.ConnectControllers();
  RomTableLookup lookup;
  void* interface = nullptr;
  if (!EfiError(board.firmware().protocols().LocateProtocol(kRomTableProtocolGuid, nullptr, &interface))) {
    lookup.protocolInstalled = true;
    auto* table = static_cast<RomTableProtocol*>(interface);
    void* data = nullptr;
    board.RunPhase("dxe", [&] {
      auto scope = board.firmware().RunningImage("RomTableConsumer");
      lookup.status = CallEfiapi(table->FindRecord, table, key, subKey, &data);
    });
    if (lookup.status == EFI_SUCCESS) {
      // The record's data length is bytes 5-6 of its header, nine bytes before the data.
      const auto* bytes = static_cast<const uint8_t*>(data);
      // Low byte first: 0x34 in byte 5 and 0x12 in byte 6 give 0x1234, or 4660 bytes.
      const size_t length = bytes[-9 + 5] | (bytes[-9 + 6] << 8);
      lookup.data.assign(bytes, bytes + length);
    }
  }
  board.SignalReadyToBoot();
  board.HandOffToOs();
  return lookup;
}

}  // namespace sim
