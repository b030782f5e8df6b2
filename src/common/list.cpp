#include "common/list.h"

#include <cstring>
#include <new>

#include "common/endian.h"
#include "common/random.h"

struct KvListNode {
    void* element;
    KvListNode* next;
};

struct KvList {
    u32 count;
    KvListNode* first;
    KvListDupFn dupFn;
    KvListFreeFn freeFn;
    KvListCompareFn compareFn;
};

namespace {

constexpr u32 kMaxHandleDraws = 0xF00000;

// The node comes first, so that a failure never leaves a copy to be undone.
KvListNode* KvListNewNode(const KvList& list, void* element) {
    std::unique_ptr<KvListNode> node(new (std::nothrow) KvListNode{element, nullptr});
    if (!node || !list.dupFn) return node.release();
    node->element = list.dupFn(element);
    return node->element ? node.release() : nullptr;
}

bool KvListMatch(const void* element, const void* key, KvListCompareFn compareFn) {
    return compareFn ? compareFn(element, key) == 0 : element == key;
}

// The link that points at the first matching node, or the empty link at the end.
KvListNode*& KvListFindNode(KvList& list, const void* key, KvListCompareFn compareFn) {
    KvListNode** link = &list.first;
    while (*link && !KvListMatch((*link)->element, key, compareFn)) link = &(*link)->next;
    return *link;
}

// False when the link is empty.
bool KvListUnlinkNode(KvList& list, KvListNode*& link) {
    const std::unique_ptr<KvListNode> node(link);
    if (!node) return false;
    link = node->next;
    --list.count;
    if (list.freeFn) list.freeFn(node->element);
    return true;
}

bool IsHandleTaken(const KvList& list, u32 value) {
    for (const KvListNode* node = list.first; node; node = node->next) {
        u32 handle = 0;
        std::memcpy(&handle, node->element, sizeof(handle));
        if ((handle & kHandleValueMask) == value) return true;
    }
    return false;
}

}  // namespace

u32 KvListCreate(KvList** out, KvListDupFn dupFn, KvListFreeFn freeFn, KvListCompareFn compareFn) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = new (std::nothrow) KvList{0, nullptr, dupFn, freeFn, compareFn};
    return *out ? 0 : KV_E_NO_MEMORY;
}

u32 KvListDestroy(KvList* list) {
    KV_TRY(KvListRemoveAll(list, nullptr, nullptr));
    delete list;
    return 0;
}

u32 KvListPushFront(KvList* list, void* element) {
    if (!list) return KV_E_INVALID_PARAM;
    KvListNode* node = KvListNewNode(*list, element);
    if (!node) return KV_E_NO_MEMORY;
    node->next = std::exchange(list->first, node);
    ++list->count;
    return 0;
}

u32 KvListFind(KvList* list, const void* key, void** out) {
    if (!list || !out) return KV_E_INVALID_PARAM;
    const KvListNode* node = KvListFindNode(*list, key, list->compareFn);
    if (!node) return KV_E_NOT_FOUND;
    *out = node->element;
    return 0;
}

u32 KvListRemove(KvList* list, const void* key) {
    if (!list) return KV_E_INVALID_PARAM;
    return KvListUnlinkNode(*list, KvListFindNode(*list, key, list->compareFn)) ? 0 : KV_E_NOT_FOUND;
}

u32 KvListRemoveAll(KvList* list, const void* key, KvListCompareFn compareFn) {
    if (!list) return KV_E_INVALID_PARAM;
    if (!compareFn) compareFn = list->compareFn;
    // Each search starts at the head, since the free callback may have changed the list.
    while (KvListUnlinkNode(*list, key ? KvListFindNode(*list, key, compareFn) : list->first)) {
    }
    return 0;
}

u32 KvListGetNext(KvList* list, const void* element, void** out) {
    if (!list || !out) return KV_E_INVALID_PARAM;
    *out = nullptr;
    const KvListNode* node = list->first;
    if (node && element) {
        node = KvListFindNode(*list, element, nullptr);
        if (!node) return KV_E_NOT_FOUND;
        node = node->next;
    }
    if (!node) return KV_E_END_OF_LIST;
    *out = node->element;
    return 0;
}

u32 KvListNewHandle(KvList* list, u32* out) {
    if (!list || !out) return KV_E_INVALID_PARAM;
    for (u32 draw = 0; draw < kMaxHandleDraws; ++draw) {
        u8 random[sizeof(u32)];
        KV_TRY(KvGenRandom(random, sizeof(random)));
        const u32 value = LoadLe<u32>(random) & kHandleValueMask;
        if (value == 0 || value == kHandleValueMask || IsHandleTaken(*list, value)) continue;
        *out = value;
        return 0;
    }
    return KV_E_FAIL;
}
