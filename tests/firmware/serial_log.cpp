/*
 * Sends text to the UART one byte at a time by polling, with no buffer of its own. LogCheck and
 * LogStatusLine build a line from several LogText calls, so a run that stops midway leaves a
 * partial line in the log.
 */
#include "tests/firmware/serial_log.h"

#include "foundation/hw_access.h"

namespace {

constexpr UINT16 kComData = 0x3F8;
constexpr UINT16 kComLineStatus = 0x3FD;
constexpr UINT8 kTransmitHoldingEmpty = 0x20;
constexpr UINT32 kTransmitPolls = 100000;

void PutChar(char c) {
  // The emulated UART is always ready; the bound keeps a real one from hanging the run.
  for (UINT32 i = 0; i < kTransmitPolls && (IoIn8(kComLineStatus) & kTransmitHoldingEmpty) == 0; ++i) {
  }
  IoOut8(kComData, static_cast<UINT8>(c));
}

}  // namespace

void LogText(const char* Text) {
  for (; *Text != '\0'; ++Text) {
    if (*Text == '\n') PutChar('\r');
    PutChar(*Text);
  }
}

void LogHex(UINT64 Value) {
  char digits[19] = "0x";
  int n = 0;
  char reversed[16];
  // The body runs before the test so that zero prints as 0x0. Sixteen digits, the prefix and the
  // NUL fill the 19 bytes exactly.
  do {
    reversed[n++] = "0123456789ABCDEF"[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  for (int i = 0; i < n; ++i) digits[2 + i] = reversed[n - 1 - i];
  digits[2 + n] = '\0';
  LogText(digits);
}

bool LogCheck(const char* Name, bool Passed, const char* Detail) {
  LogText("CHECK ");
  LogText(Name);
  LogText(Passed ? " PASS " : " FAIL ");
  LogText(Detail);
  LogText("\n");
  return Passed;
}

void LogStatusLine(const char* Name, const char* What, EfiStatus Status) {
  LogText("CHECK ");
  LogText(Name);
  LogText(Status == EFI_SUCCESS ? " PASS " : " FAIL ");
  LogText(What);
  LogText(" status ");
  LogHex(Status);
  LogText("\n");
}
