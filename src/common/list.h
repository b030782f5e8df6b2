// The list in which each layer keeps the records behind its handles. The newest element comes first.
// A list does not lock: its owner serialises all access.
//
// Adding, finding and removing by handle, stepping on with KvListGetNext and drawing a new handle take the same time
// however long the list is: the list keeps an index by each element's address and by its first u32, the handle, which
// is read when the element is added and must not change while it is in the list. Finding or removing with a compare
// function compares element after element.
#pragma once

#include "common/guard.h"
#include "common/types.h"

struct KvList;

// Gives the copy to store, or NULL when it cannot. Without one the caller's pointer is stored.
using KvListDupFn = void*(KV_API*)(const void* element);
// Runs for every element that leaves the list, after it has left. It may remove other elements.
using KvListFreeFn = void(KV_API*)(void* element);
// 0 when the element matches the key. Without one, pointers are compared.
using KvListCompareFn = int(KV_API*)(const void* element, const void* key);

u32 KvListCreate(KvList** out, KvListDupFn dupFn, KvListFreeFn freeFn, KvListCompareFn compareFn);
u32 KvListDestroy(KvList* list);
using KvListPtr = Owned<KvList, KvListDestroy>;

u32 KvListPushFront(KvList* list, void* element);
u32 KvListFind(KvList* list, const void* key, void** out);
u32 KvListRemove(KvList* list, const void* key);
// The newest element whose first u32 is `handle`, tag and all; KV_E_NOT_FOUND when none is.
u32 KvListFindHandle(KvList* list, u32 handle, void** out);
u32 KvListRemoveHandle(KvList* list, u32 handle);
// A NULL key removes everything; a NULL compareFn means the list's own. Every element that matches has left the list
// before the first of their free callbacks runs.
u32 KvListRemoveAll(KvList* list, const void* key, KvListCompareFn compareFn);
// The element after `element`, or the first for NULL; KV_E_END_OF_LIST after the last.
u32 KvListGetNext(KvList* list, const void* element, void** out);

// A handle is a layer's tag in the top byte over a random value, and is the first u32 of its record.
inline constexpr u32 kHandleValueMask = 0x00FFFFFF;
inline constexpr u32 kHandleTagShift = 24;

// A value, without tag, that no element has, and that is neither 0 nor all ones.
u32 KvListNewHandle(KvList* list, u32* out);
