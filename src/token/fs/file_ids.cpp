/*
 * Translates between file ids and the objects they stand for, using two tables of id ranges with
 * their class and zone. Ids of key parts also encode a key spec and a container, and can be taken
 * apart and built; for the other objects the range gives just class and zone.
 */
#include "token/fs/file_ids.h"

#include <algorithm>

#include <kvtoken/token_objects.h>

namespace {

struct IdRange {
    u16 first;
    u16 last;
    u32 objectClass;
    u32 zone;
};

// The id of a key's part has its key spec in the second nibble, and the container's position in the low byte.
constexpr IdRange kKeyParts[] = {
    {0x5000, 0x5FFF, SLOT_OBJECT_PUBLIC_KEY, SLOT_ZONE_PUBLIC},
    {0x6000, 0x6FFF, SLOT_OBJECT_PRIVATE_KEY, SLOT_ZONE_PRIVATE},
    {0x7000, 0x7FFF, SLOT_OBJECT_CERT, SLOT_ZONE_PUBLIC},
};

constexpr IdRange kOtherObjects[] = {
    {0x2200, 0x22FF, SLOT_OBJECT_SECRET_KEY, SLOT_ZONE_PRIVATE},
    {0x2300, 0x23FF, SLOT_OBJECT_DATA, SLOT_ZONE_PUBLIC},
    {0x2400, 0x24FF, SLOT_OBJECT_VENDOR, SLOT_ZONE_PRIVATE},
};

const IdRange* RangeOf(std::span<const IdRange> ranges, u16 id) {
    for (const IdRange& range : ranges) {
        if (id >= range.first && id <= range.last) return &range;
    }
    return nullptr;
}

}  // namespace

std::optional<TokKeyObject> TokFsClassifyId(u16 id) {
    const IdRange* range = RangeOf(kKeyParts, id);
    // 0x6103 is a private key with key spec 1 at position 3, so container 4. Key spec 0 passes
    // here; TokFsObjectClass refuses it.
    const u32 keySpec = (id >> 8U) & 0xFU;
    if (!range || keySpec > SLOT_KEYSPEC_SIGNATURE) return std::nullopt;
    return TokKeyObject{range->objectClass, (id & 0xFFU) + 1, keySpec};
}

u16 TokKeyPartId(u32 objectClass, u32 keySpec, u32 position) {
    const IdRange* range = std::ranges::find(kKeyParts, objectClass, &IdRange::objectClass);
    // The reverse: 0x6000, key spec 1 and position 3 give 0x6103. The position must stay below
    // 256, or it would run into the key spec. A class that is no key part gives 0.
    return range == std::end(kKeyParts) ? 0 : static_cast<u16>(range->first | (keySpec & 0xFU) << 8U | position);
}

// Key parts are not in this table, so their classes give nullopt.
std::optional<u16> TokFsFirstId(u32 objectClass) {
    const IdRange* range = std::ranges::find(kOtherObjects, objectClass, &IdRange::objectClass);
    return range == std::end(kOtherObjects) ? std::nullopt : std::optional(range->first);
}

u32 TokFsObjectClass(u16 id, u32 containerCount, u32* objectClass, u32* zone) {
    const IdRange* range = RangeOf(kKeyParts, id);
    if (range) {
        const std::optional<TokKeyObject> part = TokFsClassifyId(id);
        // With 8 containers, 0x6108 would name a ninth and is refused.
        if (!part || part->keySpec == 0 || part->container > containerCount) return SLOT_E_BAD_HANDLE;
    } else {
        range = RangeOf(kOtherObjects, id);
        if (!range) return SLOT_E_INVALID_PARAM;
    }
    // The outputs are set on success only.
    if (objectClass) *objectClass = range->objectClass;
    if (zone) *zone = range->zone;
    return 0;
}
