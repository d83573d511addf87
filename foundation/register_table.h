// Ordered register tables: one row per access, applied top to bottom by ApplyRegisterRows.
//
// A row names its space, its register, the access width and either a read-modify-write
// ((old AND AndMask) OR OrValue) or a plain write of OrValue. A row may carry a condition: a
// function of the caller's context (the configuration block, usually) that decides at apply
// time whether the row runs. A table written this way reads like the defining table, row for
// row, and the loop below is the only code that turns rows into accesses.
//
// Register per space:
//   kIo      16-bit port number               IoModify / IoWrite
//   kMem     32-bit physical address          MemModify / MemWrite
//   kMemScripted  as kMem, also recorded in the S3 boot script (MemModifyScripted / MemWriteScripted)
//   kPci     PciAddress (MakePciAddress)      PciModify / PciWrite
//   kPm      8-bit index, width 8/16/32       PmModify / PmWrite
//   kPm2     8-bit index, 8-bit only          Pm2Read then Pm2Write (the space has no modify)
//   kAb      bridge-space address, 32-bit     AbModify / AbWrite (width ignored)
//   kCfgPort 8-bit register, 8-bit only       CfgPortModify / CfgPortWrite
#pragma once

#include "foundation/hw_access.h"

enum class RegisterSpace : UINT8 { kIo, kMem, kMemScripted, kPci, kPm, kPm2, kAb, kCfgPort };
enum class RegisterOp : UINT8 { kModify, kWrite };

// Decides whether a conditional row runs; Context is what the caller handed to the applier.
using RegisterRowCondition = bool (*)(const void* Context);

struct RegisterRow {
  RegisterSpace Space;
  RegisterOp Op;
  AccessWidth Width;
  UINT32 Register;
  UINT32 AndMask;  // ignored by kWrite
  UINT32 OrValue;
  RegisterRowCondition Condition;  // null: the row always runs
};

// Row builders, so a table reads (space, register, width, AND, OR[, condition]).
constexpr RegisterRow ModifyRow(RegisterSpace Space, UINT32 Register, AccessWidth Width, UINT32 AndMask, UINT32 OrValue,
                                RegisterRowCondition Condition = nullptr) {
  return RegisterRow{Space, RegisterOp::kModify, Width, Register, AndMask, OrValue, Condition};
}
constexpr RegisterRow WriteRow(RegisterSpace Space, UINT32 Register, AccessWidth Width, UINT32 Value,
                               RegisterRowCondition Condition = nullptr) {
  return RegisterRow{Space, RegisterOp::kWrite, Width, Register, 0, Value, Condition};
}

// Applies one row (its condition is not consulted).
void ApplyRegisterRow(const RegisterRow& Row);

// Applies Count rows in order; a row whose condition returns false is skipped.
void ApplyRegisterRows(const RegisterRow* Rows, UINTN Count, const void* Context = nullptr);

template <UINTN N>
void ApplyRegisterRows(const RegisterRow (&Rows)[N], const void* Context = nullptr) {
  ApplyRegisterRows(Rows, N, Context);
}
