#include "common/tlv.h"

#include <new>

#include "common/byte_cursor.h"
#include "common/memory.h"
#include "common/secret.h"

namespace {

constexpr u32 kTagRoom = 4;
constexpr u32 kLengthRoom = 8;

// Asks the codec for the size first, since it writes without knowing the room.
u32 EncodeField(KvTlvEncodeFn encode, u32 value, u32 room, ByteWriter& writer) {
    const u8 size = encode(value, nullptr);
    if (size > room || size > writer.Remaining()) return KV_E_BUFFER_TOO_SMALL;
    encode(value, writer.Reserve(size).data());
    return 0;
}

u32 KvTlvEncodeTag(const KvTlvCodec& codec, u32 tag, ByteWriter& writer) {
    return EncodeField(codec.encodeTag, tag, kTagRoom, writer);
}

u32 KvTlvEncodeLength(const KvTlvCodec& codec, u32 length, ByteWriter& writer) {
    return EncodeField(codec.encodeLength, length, kLengthRoom, writer);
}

u32 KvTlvGetSize(const KvTlvNode* first) {
    u32 size = 0;
    for (const KvTlvNode* node = first; node; node = node->next) size += node->headerLength + node->length;
    return size;
}

void KvTlvUpdateHeaderLength(const KvTlvCodec& codec, KvTlvNode& node) {
    node.headerLength = static_cast<u8>(codec.encodeTag(node.tag, nullptr) + codec.encodeLength(node.length, nullptr));
}

// Of a node whose children have changed, and of all its ancestors.
void KvTlvRecomputeLength(const KvTlvCodec& codec, KvTlvNode* node) {
    for (; node; node = node->parent) {
        if (node->firstChild || !node->value) node->length = KvTlvGetSize(node->firstChild);
        KvTlvUpdateHeaderLength(codec, *node);
    }
}

u32 KvTlvFindPrevSibling(const KvTlvNode& node, KvTlvNode** prev) {
    *prev = nullptr;
    if (!node.parent) return 0;
    for (KvTlvNode* child = node.parent->firstChild; child != &node; child = child->next) {
        if (!child) return KV_E_BAD_DATA;
        *prev = child;
    }
    return 0;
}

// Takes a node, with the siblings that follow it, from its parent.
u32 Detach(const KvTlvCodec& codec, KvTlvNode& node) {
    KvTlvNode* prev = nullptr;
    KV_TRY(KvTlvFindPrevSibling(node, &prev));
    if (node.parent) (prev ? prev->next : node.parent->firstChild) = nullptr;
    KvTlvRecomputeLength(codec, node.parent);
    return 0;
}

KvTlvNode* LastSibling(KvTlvNode* node) {
    while (node->next) node = node->next;
    return node;
}

u32 KvTlvSerialize(const KvTlvCodec& codec, const KvTlvNode* first, ByteWriter& writer) {
    for (const KvTlvNode* node = first; node; node = node->next) {
        KV_TRY(KvTlvEncodeTag(codec, node->tag, writer));
        KV_TRY(KvTlvEncodeLength(codec, node->length, writer));
        if (node->firstChild) {
            KV_TRY(KvTlvSerialize(codec, node->firstChild, writer));
        } else {
            writer.Put({node->value, node->length});
        }
    }
    return writer.Ok() ? 0 : KV_E_BUFFER_TOO_SMALL;
}

}  // namespace

u32 KvTlvCodecCreate(KvTlvParseHeaderFn parseHeader, KvTlvEncodeFn encodeTag, KvTlvEncodeFn encodeLength,
                     KvTlvCodec** out) {
    const KvTlvCodec codec{parseHeader, encodeTag, encodeLength};
    if (!out || !KvTlvCheckCodec(&codec)) return KV_E_INVALID_PARAM;
    *out = new (std::nothrow) KvTlvCodec(codec);
    return *out ? 0 : KV_E_NO_MEMORY;
}

u32 KvTlvCodecFree(KvTlvCodec* codec) {
    if (!codec) return KV_E_INVALID_PARAM;
    KvSecureZero(codec, sizeof(*codec));
    delete codec;
    return 0;
}

const KvTlvCodec* KvTlvCheckCodec(const KvTlvCodec* codec) {
    return codec && codec->parseHeader && codec->encodeTag && codec->encodeLength ? codec : nullptr;
}

u32 KvTlvNodeCreate(const KvTlvCodec* codec, u32 tag, u32 len, const u8* value, KvTlvNode** out) {
    if (!KvTlvCheckCodec(codec) || !out || (len != 0 && !value)) return KV_E_INVALID_PARAM;
    std::unique_ptr<KvTlvNode> node(new (std::nothrow) KvTlvNode{.tag = tag, .length = len});
    if (!node) return KV_E_NO_MEMORY;
    void* copy = nullptr;
    if (len != 0) KV_TRY(KvBufferAllocCopy(&copy, value, len));
    node->value = static_cast<u8*>(copy);
    KvTlvUpdateHeaderLength(*codec, *node);
    *out = node.release();
    return 0;
}

u32 KvTlvNodeFree(KvTlvNode** node) {
    if (!node) return KV_E_INVALID_PARAM;
    while (KvTlvNode* first = *node) {
        *node = first->next;
        KvTlvNodeFree(&first->firstChild);
        void* value = first->value;
        KvBufferFree(&value);
        KvSecureZero(first, sizeof(*first));
        delete first;
    }
    return 0;
}

u32 KvTlvAppendSibling(const KvTlvCodec* codec, KvTlvNode* chain, KvTlvNode* node) {
    if (!KvTlvCheckCodec(codec) || !chain || !node) return KV_E_INVALID_PARAM;
    // A node that the chain already ends with would close it into a ring.
    if (LastSibling(chain) == LastSibling(node)) return 0;
    KV_TRY(Detach(*codec, *node));
    KvTlvNode* last = LastSibling(chain);
    last->next = node;
    for (KvTlvNode* moved = node; moved; moved = moved->next) moved->parent = last->parent;
    KvTlvRecomputeLength(*codec, last->parent);
    return 0;
}

u32 KvTlvEncode(const KvTlvCodec* codec, const KvTlvNode* first, u8* out, u32* outLen) {
    if (!KvTlvCheckCodec(codec) || !first || !outLen) return KV_E_INVALID_PARAM;
    const u32 total = KvTlvGetSize(first);
    if (out && *outLen < total) return KV_E_BUFFER_TOO_SMALL;
    *outLen = total;
    if (!out || total == 0) return 0;
    ByteWriter writer({out, total});
    return KvTlvSerialize(*codec, first, writer);
}
