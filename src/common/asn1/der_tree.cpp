#include "common/asn1/der_tree.h"

#include <new>

namespace {

// Reads the element at the start of `der`. Its node is linked in at once, so that freeing the root frees all.
u32 KvDerNodeCreate(ByteSpan& der, KvDerNode* parent, KvDerNode*& link) {
    KvDerElement element{};
    KV_TRY(KvDerReadTlv(der, element));
    link = new (std::nothrow) KvDerNode{element, nullptr, nullptr, parent};
    return link ? 0 : KV_E_NO_MEMORY;
}

u32 ParseChildren(KvDerNode& node, u32 depth) {  // NOLINT(misc-no-recursion): bounded by kDerMaxDepth
    if (!node.constructed) return 0;
    KvDerNode** link = &node.firstChild;
    for (ByteSpan rest = node.value; !rest.empty(); link = &(*link)->next) {
        if (depth == kDerMaxDepth) return KV_E_BAD_DATA;
        KV_TRY(KvDerNodeCreate(rest, &node, *link));
        KV_TRY(ParseChildren(**link, depth + 1));
    }
    return 0;
}

}  // namespace

u32 KvDerParse(const u8* der, u32 len, KvDerNode** out) {
    if (!der || len == 0 || !out) return KV_E_INVALID_PARAM;
    ByteSpan rest(der, len);
    KvDerNode* root = nullptr;
    KV_TRY(KvDerNodeCreate(rest, nullptr, root));
    KvDerTree tree(root);
    if (!rest.empty()) return KV_E_BAD_DATA;
    KV_TRY(ParseChildren(*tree, 1));
    *out = tree.release();
    return 0;
}

void KvDerNodeFree(KvDerNode* node) {  // NOLINT(misc-no-recursion): bounded by kDerMaxDepth
    if (!node) return;
    while (KvDerNode* child = node->firstChild) {
        node->firstChild = child->next;
        KvDerNodeFree(child);
    }
    delete node;
}

u32 KvDerGetChildren(const KvDerNode* node, const KvDerNode** children, u32* count) {
    if (!node || !count) return KV_E_INVALID_PARAM;
    const u32 room = children ? *count : 0;
    *count = 0;
    for (const KvDerNode* child = node->firstChild; child; child = child->next) {
        if (*count < room) children[*count] = child;
        ++*count;
    }
    return children && *count > room ? KV_E_BUFFER_TOO_SMALL : 0;
}

u32 KvDerNodeBitString(const KvDerNode* node, u8* out, u32* outLen) {
    if (!HasTag(node, kDerBitString)) return KV_E_BAD_DATA;
    return KvBitStringBytes(node->value.data(), node->valueLength, outLen, out);
}
