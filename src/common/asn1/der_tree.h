// A whole DER element as a tree. The nodes are views of the parsed bytes, which must outlive them.
#pragma once

#include "common/asn1/der.h"
#include "common/guard.h"

// The most levels that a tree may have. A certificate has about eight.
inline constexpr u32 kDerMaxDepth = 32;

// A node owns its children.
struct KvDerNode : KvDerElement {
    KvDerNode* next;  // sibling
    KvDerNode* firstChild;
    KvDerNode* parent;
};

// KV_E_BAD_DATA unless the bytes are exactly one element, and each constructed one is exactly filled by its children.
u32 KvDerParse(const u8* der, u32 len, KvDerNode** out);
void KvDerNodeFree(KvDerNode* node);
using KvDerTree = Owned<KvDerNode, KvDerNodeFree>;

// NULL `children` asks for the count. When *count is too small the first ones are still listed.
u32 KvDerGetChildren(const KvDerNode* node, const KvDerNode** children, u32* count);

// The first `Count` children, and NULL for those that are missing.
template <size_t Count>
std::array<const KvDerNode*, Count> FirstChildren(const KvDerNode* node) {
    std::array<const KvDerNode*, Count> children{};
    u32 count = Count;
    KvDerGetChildren(node, children.data(), &count);
    return children;
}

inline bool HasTag(const KvDerNode* node, u16 tag) {
    return node && node->tag == tag;
}

// KvBitStringBytes of a node, which must be a BIT STRING.
u32 KvDerNodeBitString(const KvDerNode* node, u8* out, u32* outLen);
