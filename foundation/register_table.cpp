#include "foundation/register_table.h"

void ApplyRegisterRow(const RegisterRow& Row) {
  const bool Modify = Row.Op == RegisterOp::kModify;
  const UINT32 Value = Row.OrValue;
  switch (Row.Space) {
    case RegisterSpace::kIo:
      if (Modify) {
        IoModify(static_cast<UINT16>(Row.Register), Row.Width, Row.AndMask, Row.OrValue);
      } else {
        IoWrite(static_cast<UINT16>(Row.Register), Row.Width, &Value);
      }
      break;
    case RegisterSpace::kMem:
      if (Modify) {
        MemModify(Row.Register, Row.Width, Row.AndMask, Row.OrValue);
      } else {
        MemWrite(Row.Register, Row.Width, &Value);
      }
      break;
    case RegisterSpace::kMemScripted:
      if (Modify) {
        MemModifyScripted(Row.Register, Row.Width, Row.AndMask, Row.OrValue);
      } else {
        MemWriteScripted(Row.Register, Row.Width, &Value);
      }
      break;
    case RegisterSpace::kPci:
      if (Modify) {
        PciModify(Row.Register, Row.Width, Row.AndMask, Row.OrValue);
      } else {
        PciWrite(Row.Register, Row.Width, &Value);
      }
      break;
    case RegisterSpace::kPm:
      if (Modify) {
        PmModify(static_cast<UINT8>(Row.Register), Row.Width, Row.AndMask, Row.OrValue);
      } else {
        PmWrite(static_cast<UINT8>(Row.Register), Row.Width, &Value);
      }
      break;
    case RegisterSpace::kPm2: {
      UINT8 Byte = static_cast<UINT8>(Value);
      if (Modify) {
        Pm2Read(static_cast<UINT8>(Row.Register), kWidth8, &Byte);
        Byte = static_cast<UINT8>((Byte & Row.AndMask) | Row.OrValue);
      }
      Pm2Write(static_cast<UINT8>(Row.Register), kWidth8, &Byte);
      break;
    }
    case RegisterSpace::kAb:
      if (Modify) {
        AbModify(Row.Register, Row.AndMask, Row.OrValue);
      } else {
        AbWrite(Row.Register, Row.OrValue);
      }
      break;
    case RegisterSpace::kCfgPort: {
      const UINT8 Byte = static_cast<UINT8>(Value);
      if (Modify) {
        CfgPortModify(static_cast<UINT8>(Row.Register), static_cast<UINT8>(Row.AndMask), Byte);
      } else {
        CfgPortWrite(static_cast<UINT8>(Row.Register), &Byte);
      }
      break;
    }
  }
}

void ApplyRegisterRows(const RegisterRow* Rows, UINTN Count, const void* Context) {
  for (UINTN i = 0; i < Count; ++i) {
    if (Rows[i].Condition != nullptr && !Rows[i].Condition(Context)) continue;
    ApplyRegisterRow(Rows[i]);
  }
}
