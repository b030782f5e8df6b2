#include "token/driver/object.h"

#include <algorithm>

#include "common/output.h"
#include "token/driver/application.h"
#include "token/driver/container.h"
#include "token/fs/container_table.h"
#include "token/fs/file_ids.h"
#include "token/fs/file_system.h"
#include "token/fs/records.h"

namespace {

constexpr u32 kMaxListedObjects = 512;
constexpr u32 kIdsPerClass = 256;

struct Object {
    u16 id;
    u32 objectClass;
    u32 zone;
};

// The objects of a token, whose container table says which key parts there can be.
struct Objects {
    TokenFsContext* fs = nullptr;
    std::span<ContainerRecord> table;

    u32 Open(u32 slot, u32 app) {
        KV_TRY(TokCheckApp(app));
        return TokGetContainerTables(slot, &fs, &table);
    }

    u32 Classify(u32 id, Object* object) const {
        if (!std::in_range<u16>(id)) return SLOT_E_INVALID_PARAM;
        object->id = static_cast<u16>(id);
        return TokFsObjectClass(object->id, Size32(table), &object->objectClass, &object->zone);
    }

    // Makes the object's file the current one.
    u32 Find(u32 id, Object* object, TokFsFile* file) const {
        KV_TRY(Classify(id, object));
        return TokFsFind(*fs, file, object->id, nullptr, object->zone);
    }

    [[nodiscard]] Container ContainerAt(u32 position) const { return {fs, position, table[position]}; }
};

void ListKeyParts(const Objects& objects, std::initializer_list<u32> classes, std::vector<u32>* ids) {
    for (u32 position = 0; position < objects.table.size(); ++position) {
        Container container = objects.ContainerAt(position);
        if (container.record.name[0] == '\0') continue;
        for (const u32 keySpec : {SLOT_KEYSPEC_SIGNATURE, SLOT_KEYSPEC_EXCHANGE}) {
            for (const u32 objectClass : classes) {
                if (TokKeyPartLength(container.Lengths(keySpec), objectClass) == 0) continue;
                ids->push_back(TokKeyPartId(objectClass, keySpec, position));
            }
        }
    }
}

u32 FindFreeId(const Objects& objects, u32 objectClass, u32* id) {
    const std::optional<u16> firstId = TokFsFirstId(objectClass);
    if (!firstId) return SLOT_E_INVALID_PARAM;
    Object first{};
    KV_TRY(objects.Classify(*firstId, &first));
    std::vector<u16> taken;
    KV_TRY(TokFsListIds(*objects.fs, first.zone, true, &taken));
    for (*id = first.id; *id < first.id + kIdsPerClass; ++*id) {
        if (std::ranges::count(taken, *id) == 0) return 0;
    }
    return SLOT_E_NO_FREE_ENTRY;
}

// Notes in the container that the part is a file of this length, or with 0 that it is none.
u32 RecordKeyPart(Container& container, const TokKeyObject& part, u32 length) {
    u8& bits = TokKeyPartBits(container.Key(part.keySpec), part.objectClass);
    bits = static_cast<u8>(length != 0 ? bits | kPartInFile : bits & ~kPartInFile);
    TokSetKeyPartLength(container.Lengths(part.keySpec), part.objectClass, length);
    return TokSaveContainer(container);
}

}  // namespace

u32 KV_API DrvObjectList(u32 slot, u32 app, u32 which, u32* ids, u32* count) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    const bool secret = which == SLOT_OBJECTS_PRIVATE;
    std::vector<u16> files;
    KV_TRY(TokFsListIds(*objects.fs, secret ? SLOT_ZONE_PRIVATE : SLOT_ZONE_PUBLIC, true, &files));

    std::vector<u32> listed(files.begin(), files.end());
    if (secret) {
        ListKeyParts(objects, {SLOT_OBJECT_PRIVATE_KEY}, &listed);
    } else {
        ListKeyParts(objects, {SLOT_OBJECT_PUBLIC_KEY, SLOT_OBJECT_CERT}, &listed);
    }
    if (listed.size() > kMaxListedObjects) return SLOT_E_NO_SPACE;
    return KvGetArrayOut(listed.data(), Size32(listed), ids, count, sizeof(u32));
}

u32 KV_API DrvObjectFilter(u32 slot, u32 app, u32 objectClass, u32* ids, u32* count) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    const u32* end = std::remove_if(ids, ids + *count, [&](u32 id) {
        Object object{};
        return objects.Classify(id, &object) != 0 || object.objectClass != objectClass;
    });
    *count = static_cast<u32>(end - ids);
    return 0;
}

u32 KV_API DrvObjectRead(u32 slot, u32 app, u32 id, u8* out, u32* len) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    Object object{};
    TokFsFile file{};
    KV_TRY(objects.Find(id, &object, &file));
    KV_TRY(KvClaimOutput(file.size, out, len));
    return out && file.size != 0 ? TokFsRead(*objects.fs, 0, {out, file.size}) : 0;
}

u32 KV_API DrvObjectWrite(u32 slot, u32 app, u32 id, const u8* data, u32 len) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    Object object{};
    KV_TRY(objects.Find(id, &object, nullptr));
    const std::optional<TokKeyObject> part = TokFsClassifyId(object.id);
    if (!part) return TokFsWrite(*objects.fs, 0, {data, len});

    Container container = objects.ContainerAt(part->container - 1);
    if (container.record.name[0] == '\0') return SLOT_E_BAD_CNT_INDEX;
    KV_TRY(TokFsWrite(*objects.fs, 0, {data, len}));
    return RecordKeyPart(container, *part, len);
}

u32 KV_API DrvObjectCreate(u32 slot, u32 app, u32 objectClass, u32 size, u32* id) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    if (!id) return SLOT_E_INVALID_PARAM;
    u32 wanted = *id;
    if (wanted == 0) KV_TRY(FindFreeId(objects, objectClass, &wanted));
    Object object{};
    KV_TRY(objects.Classify(wanted, &object));
    if (object.objectClass != objectClass) return SLOT_E_INVALID_PARAM;

    KV_TRY(TokFsCreate(*objects.fs, object.id, size, object.zone, nullptr));
    *id = wanted;
    return 0;
}

u32 KV_API DrvObjectDelete(u32 slot, u32 app, u32 id) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    Object object{};
    KV_TRY(objects.Classify(id, &object));
    // The record first, so that it never names a file that is gone.
    if (const std::optional<TokKeyObject> part = TokFsClassifyId(object.id)) {
        Container container = objects.ContainerAt(part->container - 1);
        KV_TRY(RecordKeyPart(container, *part, 0));
    }
    return TokFsDelete(*objects.fs, object.id, object.zone);
}

u32 KV_API DrvObjectGetKeyPairId(u32 slot, u32 app, u32 index, u32 keySpec, u32* pubId, u32* privId, u32* certId) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    if (pubId) *pubId = TokKeyPartId(SLOT_OBJECT_PUBLIC_KEY, keySpec, container.position);
    if (privId) *privId = TokKeyPartId(SLOT_OBJECT_PRIVATE_KEY, keySpec, container.position);
    if (certId) *certId = TokKeyPartId(SLOT_OBJECT_CERT, keySpec, container.position);
    return 0;
}

u32 KV_API DrvObjectGetCntHandle(u32 slot, u32 app, u32 id, u32* index, u32* keySpec) {
    Objects objects;
    KV_TRY(objects.Open(slot, app));
    Object object{};
    if (objects.Classify(id, &object) != 0) return SLOT_E_BAD_HANDLE;
    const std::optional<TokKeyObject> part = TokFsClassifyId(object.id);
    if (!part) return SLOT_E_BAD_HANDLE;
    if (index) *index = part->container;
    if (keySpec) *keySpec = part->keySpec;
    return 0;
}
