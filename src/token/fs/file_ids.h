// What a file's id says about it.
#pragma once

#include <optional>

#include "common/types.h"

// Objects other than the parts of container keys.
constexpr bool TokFsIsSystemId(u16 id) {
    return id >= 0x2000 && id <= 0x25FF;
}

// Neither an object, nor the part of a container key, nor a record of the token.
constexpr bool TokFsIsUserId(u16 id) {
    return id < 0x2000 || (id >= 0x3000 && id < 0x5000) || (id >= 0x8000 && id < 0xF000);
}

// The public key, private key or certificate of a container, kept as a file.
struct TokKeyObject {
    u32 objectClass;
    u32 container;  // counted from 1
    u32 keySpec;    // unchecked
};
std::optional<TokKeyObject> TokFsClassifyId(u16 id);

// The other way round. The position counts from 0.
u16 TokKeyPartId(u32 objectClass, u32 keySpec, u32 position);

// Where the ids of a class begin whose objects belong to no container.
std::optional<u16> TokFsFirstId(u32 objectClass);

// The SLOT_OBJECT_* class of an id, and the zone of that class; each may be NULL. An id of no class is
// SLOT_E_INVALID_PARAM, the part of a key that no container can have SLOT_E_BAD_HANDLE.
u32 TokFsObjectClass(u16 id, u32 containerCount, u32* objectClass, u32* zone);
