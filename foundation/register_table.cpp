/*
 * Turns table rows into hardware accesses: a row's space selects the access-layer routines, and
 * its operation selects the modify or the write path. The array function tests a row's condition
 * only when its turn comes, so a condition that reads hardware sees what earlier rows did. Neither
 * function reports a status.
 */
#include "foundation/register_table.h"

void ApplyRegisterRow(const RegisterRow& Row) {
  const bool modify = Row.Op == RegisterOp::kModify;
  // The write routines take data by pointer; a 32-bit local holds enough bytes for widths 8, 16
  // and 32.
  const UINT32 value = Row.OrValue;
  switch (Row.Space) {
    case RegisterSpace::kIo:
      if (modify) {
        IoModify(static_cast<UINT16>(Row.Register), Row.Width, Row.AndMask, Row.OrValue);
      } else {
        IoWrite(static_cast<UINT16>(Row.Register), Row.Width, &value);
      }
      break;
    case RegisterSpace::kMem:
      if (modify) {
        MemModify(Row.Register, Row.Width, Row.AndMask, Row.OrValue);
      } else {
        MemWrite(Row.Register, Row.Width, &value);
      }
      break;
    case RegisterSpace::kMemScripted:
      if (modify) {
        MemModifyScripted(Row.Register, Row.Width, Row.AndMask, Row.OrValue);
      } else {
        MemWriteScripted(Row.Register, Row.Width, &value);
      }
      break;
    case RegisterSpace::kPci:
      if (modify) {
        PciModify(Row.Register, Row.Width, Row.AndMask, Row.OrValue);
      } else {
        PciWrite(Row.Register, Row.Width, &value);
      }
      break;
    case RegisterSpace::kPm:
      if (modify) {
        PmModify(static_cast<UINT8>(Row.Register), Row.Width, Row.AndMask, Row.OrValue);
      } else {
        PmWrite(static_cast<UINT8>(Row.Register), Row.Width, &value);
      }
      break;
    case RegisterSpace::kPm2: {
      UINT8 byte = static_cast<UINT8>(value);
      if (modify) {
        Pm2Read(static_cast<UINT8>(Row.Register), kWidth8, &byte);
        // AND comes before OR, so OrValue bits end up set even where the mask clears them: old
        // 0xA5, mask 0xF0, OR 0x03 gives 0xA3.
        byte = static_cast<UINT8>((byte & Row.AndMask) | Row.OrValue);
      }
      Pm2Write(static_cast<UINT8>(Row.Register), kWidth8, &byte);
      break;
    }
    case RegisterSpace::kAb:
      if (modify) {
        AbModify(Row.Register, Row.AndMask, Row.OrValue);
      } else {
        AbWrite(Row.Register, Row.OrValue);
      }
      break;
    case RegisterSpace::kCfgPort: {
      const UINT8 byte = static_cast<UINT8>(value);
      if (modify) {
        CfgPortModify(static_cast<UINT8>(Row.Register), static_cast<UINT8>(Row.AndMask), byte);
      } else {
        CfgPortWrite(static_cast<UINT8>(Row.Register), &byte);
      }
      break;
    }
  }
}

void ApplyRegisterRows(const RegisterRow* Rows, UINTN Count, const void* Context) {
  for (UINTN i = 0; i < Count; ++i) {
    // The null test must come first, as a null Condition cannot be called. Context is passed on
    // unchecked and defaults to null.
    if (Rows[i].Condition != nullptr && !Rows[i].Condition(Context)) continue;
    ApplyRegisterRow(Rows[i]);
  }
}
