// Check results on the first serial port (COM1, I/O 0x3F8), one line per check, written with
// IN/OUT directly so the log holds only what this application prints.
#pragma once

#include "platform/uefi_types.h"

void LogText(const char* Text);
void LogHex(UINT64 Value);
// "CHECK <name> PASS <detail>" or "CHECK <name> FAIL <detail>"; returns Passed.
bool LogCheck(const char* Name, bool Passed, const char* Detail);
// The detail of a failure that has a status: "status 0x...".
void LogStatusLine(const char* Name, const char* What, EfiStatus Status);
