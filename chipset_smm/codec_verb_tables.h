// The HD audio codecs this board knows and the pin configuration defaults it wants in them,
// used when the configuration block names no tables of its own.
//
// A verb-list entry gives a node and a 32-bit value: for node 1 the codec's subsystem ID, for
// any other node that pin's configuration default.
#pragma once

#include "platform/uefi_types.h"

struct CodecVerb {
  UINT8 Node;
  UINT32 Value;
};

struct CodecVerbList {
  const CodecVerb* Entries;
  UINTN Count;
};

struct BuiltInCodec {
  UINT32 CodecId;  // vendor ID (bits 31:16) and device ID (bits 15:0)
  CodecVerbList Verbs;
};

// The entry of the built-in codec table for CodecId, or null: a codec absent from it gets no
// verbs.
const BuiltInCodec* FindBuiltInCodec(UINT32 CodecId);

// The built-in front-panel list (the front jacks' pins).
extern const CodecVerbList kBuiltInFrontPanelVerbs;
