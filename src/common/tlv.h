// Builds tag-length-value structures whose tags and lengths are encoded by the caller's codec.
#pragma once

#include "common/guard.h"
#include "common/types.h"

// The length of the header at `data`, or 0 when there is none.
using KvTlvParseHeaderFn = u8(KV_API*)(const u8* data, u32 len, u32* tag, u32* valueLen, u32* constructed);
// The number of bytes of the encoded value, which are written when `out` is given.
using KvTlvEncodeFn = u8(KV_API*)(u32 value, u8* out);

struct KvTlvCodec {
    KvTlvParseHeaderFn parseHeader;
    KvTlvEncodeFn encodeTag;
    KvTlvEncodeFn encodeLength;
};

// A node owns its value, its children and the siblings that follow it.
struct KvTlvNode {
    u32 tag;
    u32 length;  // of the value, or of all encoded children
    u8* value;
    u8 headerLength;
    KvTlvNode* next;
    KvTlvNode* firstChild;
    KvTlvNode* parent;
};

// All three callbacks are required.
u32 KvTlvCodecCreate(KvTlvParseHeaderFn parseHeader, KvTlvEncodeFn encodeTag, KvTlvEncodeFn encodeLength,
                     KvTlvCodec** out);
u32 KvTlvCodecFree(KvTlvCodec* codec);
using KvTlvCodecPtr = Owned<KvTlvCodec, KvTlvCodecFree>;
// The codec when it is complete, else NULL.
const KvTlvCodec* KvTlvCheckCodec(const KvTlvCodec* codec);

u32 KvTlvNodeCreate(const KvTlvCodec* codec, u32 tag, u32 len, const u8* value, KvTlvNode** out);
u32 KvTlvNodeFree(KvTlvNode** node);

// Moves `node` and the siblings that follow it to the end of `chain`.
u32 KvTlvAppendSibling(const KvTlvCodec* codec, KvTlvNode* chain, KvTlvNode* node);

// Encodes a chain. A short *outLen is refused and left as it was.
u32 KvTlvEncode(const KvTlvCodec* codec, const KvTlvNode* first, u8* out, u32* outLen);
