#include "common/list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/endian.h"
#include "common/random.h"

// The elements lie in a chain from the newest to the oldest. Two tables of buckets index the same nodes, by the
// element's address and by its handle, so that nothing that finds one element walks past the others. Each bucket is a
// chain of its own, newest first; the tables grow to keep about one node a bucket.
struct KvListNode {
    void* element;
    u32 handle;  // the element's first u32 when it was added
    KvListNode* newer;
    KvListNode* older;
    KvListNode* nextAtAddress;  // in the same bucket of the address table
    KvListNode* nextWithValue;  // in the same bucket of the handle table
};

struct KvList {
    u32 count = 0;
    KvListNode* first = nullptr;
    KvListNode* last = nullptr;
    KvListDupFn dupFn = nullptr;
    KvListFreeFn freeFn = nullptr;
    KvListCompareFn compareFn = nullptr;
    u32 bucketCount = 0;  // 0 or a power of two
    std::unique_ptr<KvListNode*[]> byAddress;
    std::unique_ptr<KvListNode*[]> byValue;
};

namespace {

constexpr u32 kMaxHandleDraws = 0xF00000;
constexpr u32 kFirstBucketCount = 16;
constexpr u32 kMaxBucketCount = 0x80000000;

u32 ValueOf(u32 handle) {
    return handle & kHandleValueMask;
}

u32 FirstWord(const void* element) {
    u32 word = 0;
    std::memcpy(&word, element, sizeof(word));
    return word;
}

// Fibonacci hashing: the top bits of the product, which every bit of the key moves.
u32 BucketOf(const KvList& list, uintptr_t key) {
    constexpr u64 kGolden = 0x9E3779B97F4A7C15;
    const u64 mixed = static_cast<u64>(key) * kGolden;
    return static_cast<u32>(mixed >> 32) & (list.bucketCount - 1);
}

KvListNode*& AddressBucket(KvList& list, const void* element) {
    return list.byAddress[BucketOf(list, reinterpret_cast<uintptr_t>(element))];
}

KvListNode*& ValueBucket(KvList& list, u32 value) {
    return list.byValue[BucketOf(list, value)];
}

void IndexNode(KvList& list, KvListNode& node) {
    KvListNode*& atAddress = AddressBucket(list, node.element);
    node.nextAtAddress = std::exchange(atAddress, &node);
    KvListNode*& withValue = ValueBucket(list, ValueOf(node.handle));
    node.nextWithValue = std::exchange(withValue, &node);
}

// Rebuilt from the oldest node, so that each bucket keeps the newest first.
void Reindex(KvList& list) {
    std::fill_n(list.byAddress.get(), list.bucketCount, nullptr);
    std::fill_n(list.byValue.get(), list.bucketCount, nullptr);
    for (KvListNode* node = list.last; node; node = node->newer) IndexNode(list, *node);
}

// Room for one more node, made before anything changes.
u32 MakeRoom(KvList& list) {
    if (list.count < list.bucketCount) return 0;
    if (list.bucketCount == kMaxBucketCount) return KV_E_NO_MEMORY;
    const u32 grown = list.bucketCount == 0 ? kFirstBucketCount : list.bucketCount * 2;
    std::unique_ptr<KvListNode*[]> byAddress(new (std::nothrow) KvListNode*[grown]);
    std::unique_ptr<KvListNode*[]> byValue(new (std::nothrow) KvListNode*[grown]);
    if (!byAddress || !byValue) return KV_E_NO_MEMORY;
    list.byAddress = std::move(byAddress);
    list.byValue = std::move(byValue);
    list.bucketCount = grown;
    Reindex(list);
    return 0;
}

template <class Link>
void UnlinkFromBucket(KvListNode*& bucket, const KvListNode& node, Link link) {
    KvListNode** at = &bucket;
    while (*at != &node) at = &((*at)->*link);
    *at = node.*link;
}

// Takes the node out of the chain and the tables; the element stays.
void DetachNode(KvList& list, KvListNode& node) {
    UnlinkFromBucket(AddressBucket(list, node.element), node, &KvListNode::nextAtAddress);
    UnlinkFromBucket(ValueBucket(list, ValueOf(node.handle)), node, &KvListNode::nextWithValue);
    (node.newer ? node.newer->older : list.first) = node.older;
    (node.older ? node.older->newer : list.last) = node.newer;
    --list.count;
}

// The node comes first, so that a failure never leaves a copy to be undone.
KvListNode* KvListNewNode(const KvList& list, void* element) {
    std::unique_ptr<KvListNode> node(new (std::nothrow) KvListNode{element, 0, nullptr, nullptr, nullptr, nullptr});
    if (!node || !list.dupFn) return node.release();
    node->element = list.dupFn(element);
    return node->element ? node.release() : nullptr;
}

bool KvListMatch(const void* element, const void* key, KvListCompareFn compareFn) {
    return compareFn ? compareFn(element, key) == 0 : element == key;
}

// The newest node that holds exactly this element.
KvListNode* FindByAddress(KvList& list, const void* element) {
    if (list.bucketCount == 0) return nullptr;
    KvListNode* node = AddressBucket(list, element);
    while (node && node->element != element) node = node->nextAtAddress;
    return node;
}

// The newest node whose handle is this one.
KvListNode* FindByHandle(KvList& list, u32 handle) {
    if (list.bucketCount == 0) return nullptr;
    KvListNode* node = ValueBucket(list, ValueOf(handle));
    while (node && node->handle != handle) node = node->nextWithValue;
    return node;
}

bool IsValueTaken(KvList& list, u32 value) {
    if (list.bucketCount == 0) return false;
    const KvListNode* node = ValueBucket(list, value);
    while (node && ValueOf(node->handle) != value) node = node->nextWithValue;
    return node != nullptr;
}

// A key that the list's own compare function takes is looked up through a table when that function is plain pointer
// equality; any other is compared with each element in turn.
KvListNode* FindNode(KvList& list, const void* key, KvListCompareFn compareFn) {
    if (!compareFn) return FindByAddress(list, key);
    KvListNode* node = list.first;
    while (node && !KvListMatch(node->element, key, compareFn)) node = node->older;
    return node;
}

// The element has left the list by the time its free callback runs.
void FreeNode(const KvList& list, KvListNode* node) {
    const std::unique_ptr<KvListNode> owned(node);
    if (list.freeFn) list.freeFn(owned->element);
}

}  // namespace

u32 KvListCreate(KvList** out, KvListDupFn dupFn, KvListFreeFn freeFn, KvListCompareFn compareFn) {
    if (!out) return KV_E_INVALID_PARAM;
    *out = new (std::nothrow) KvList{};
    if (!*out) return KV_E_NO_MEMORY;
    (*out)->dupFn = dupFn;
    (*out)->freeFn = freeFn;
    (*out)->compareFn = compareFn;
    return 0;
}

u32 KvListDestroy(KvList* list) {
    KV_TRY(KvListRemoveAll(list, nullptr, nullptr));
    delete list;
    return 0;
}

u32 KvListPushFront(KvList* list, void* element) {
    if (!list) return KV_E_INVALID_PARAM;
    KV_TRY(MakeRoom(*list));
    KvListNode* node = KvListNewNode(*list, element);
    if (!node) return KV_E_NO_MEMORY;
    node->handle = FirstWord(node->element);
    node->older = std::exchange(list->first, node);
    (node->older ? node->older->newer : list->last) = node;
    ++list->count;
    IndexNode(*list, *node);
    return 0;
}

u32 KvListFind(KvList* list, const void* key, void** out) {
    if (!list || !out) return KV_E_INVALID_PARAM;
    const KvListNode* node = FindNode(*list, key, list->compareFn);
    if (!node) return KV_E_NOT_FOUND;
    *out = node->element;
    return 0;
}

u32 KvListFindHandle(KvList* list, u32 handle, void** out) {
    if (!list || !out) return KV_E_INVALID_PARAM;
    const KvListNode* node = FindByHandle(*list, handle);
    if (!node) return KV_E_NOT_FOUND;
    *out = node->element;
    return 0;
}

u32 KvListRemove(KvList* list, const void* key) {
    if (!list) return KV_E_INVALID_PARAM;
    KvListNode* node = FindNode(*list, key, list->compareFn);
    if (!node) return KV_E_NOT_FOUND;
    DetachNode(*list, *node);
    FreeNode(*list, node);
    return 0;
}

u32 KvListRemoveHandle(KvList* list, u32 handle) {
    if (!list) return KV_E_INVALID_PARAM;
    KvListNode* node = FindByHandle(*list, handle);
    if (!node) return KV_E_NOT_FOUND;
    DetachNode(*list, *node);
    FreeNode(*list, node);
    return 0;
}

u32 KvListRemoveAll(KvList* list, const void* key, KvListCompareFn compareFn) {
    if (!list) return KV_E_INVALID_PARAM;
    if (!compareFn) compareFn = list->compareFn;
    // All that match leave first, in one walk; only then do the free callbacks run, front to back, since they may
    // change the list.
    KvListNode* leaving = nullptr;
    KvListNode** leavingEnd = &leaving;
    for (KvListNode* node = list->first; node;) {
        KvListNode* const older = node->older;
        if (!key || KvListMatch(node->element, key, compareFn)) {
            DetachNode(*list, *node);
            node->older = nullptr;
            *std::exchange(leavingEnd, &node->older) = node;
        }
        node = older;
    }
    while (leaving) FreeNode(*list, std::exchange(leaving, leaving->older));
    return 0;
}

u32 KvListGetNext(KvList* list, const void* element, void** out) {
    if (!list || !out) return KV_E_INVALID_PARAM;
    *out = nullptr;
    const KvListNode* node = list->first;
    if (node && element) {
        node = FindByAddress(*list, element);
        if (!node) return KV_E_NOT_FOUND;
        node = node->older;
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
        if (value == 0 || value == kHandleValueMask || IsValueTaken(*list, value)) continue;
        *out = value;
        return 0;
    }
    return KV_E_FAIL;
}
