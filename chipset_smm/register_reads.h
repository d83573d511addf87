// Value-returning forms of the access layer's buffer reads, for the steps that test what they read.
#pragma once

#include "foundation/hw_access.h"

inline UINT8 PciRead8(PciAddress Address) {
  // Starts at zero, so the result is defined even if the read leaves the buffer untouched.
  UINT8 value = 0;
  PciRead(Address, kWidth8, &value);
  return value;
}

inline UINT32 PciRead32(PciAddress Address) {
  UINT32 value = 0;
  PciRead(Address, kWidth32, &value);
  return value;
}

// The value is taken by copy because the access layer wants a pointer; its address is needed only
// during the call.
inline void PciWrite8(PciAddress Address, UINT8 Value) {
  PciWrite(Address, kWidth8, &Value);
}

inline void PciWrite32(PciAddress Address, UINT32 Value) {
  PciWrite(Address, kWidth32, &Value);
}

inline UINT8 MemRead8(UINT32 Address) {
  UINT8 value = 0;
  MemRead(Address, kWidth8, &value);
  return value;
}

inline void MemWrite8(UINT32 Address, UINT8 Value) {
  MemWrite(Address, kWidth8, &Value);
}

// The width constant must match the variable's type, since a wider access would run past the local
// buffer.
inline UINT32 MemRead32(UINT32 Address) {
  UINT32 value = 0;
  MemRead(Address, kWidth32, &value);
  return value;
}

inline void MemWrite32(UINT32 Address, UINT32 Value) {
  MemWrite(Address, kWidth32, &Value);
}

inline UINT8 IoRead8(UINT16 Port) {
  UINT8 value = 0;
  IoRead(Port, kWidth8, &value);
  return value;
}

inline void IoWrite8(UINT16 Port, UINT8 Value) {
  IoWrite(Port, kWidth8, &Value);
}

inline UINT16 IoRead16(UINT16 Port) {
  UINT16 value = 0;
  IoRead(Port, kWidth16, &value);
  return value;
}

// Issues one 16-bit port access, which a device may treat differently from two byte writes.
inline void IoWrite16(UINT16 Port, UINT16 Value) {
  IoWrite(Port, kWidth16, &Value);
}
