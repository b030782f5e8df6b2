// The handles that callers hold: a list of records for each tag, under the SKF mutex. That mutex is held only inside
// these functions, so it never comes before a token's lock.
#pragma once

#include <functional>
#include <memory>

#include "common/list.h"
#include "skf/records.h"

// A call keeps the records that it uses. While it waits for the user its thread's windows get their messages, and
// may well close a handle.
template <class Record>
using SkfRef = std::shared_ptr<Record>;

u32 SkfCreateHandleLists();
// Forgets every record, and tells no token.
void SkfDestroyHandleLists();

inline SkfHandleTag SkfTagOf(u32 handle) {
    return static_cast<SkfHandleTag>(handle >> kHandleTagShift);
}

// Empty for what is no open handle.
SkfRef<SkfRecord> SkfResolveHandle(HANDLE handle);

// Also empty for a handle of another kind.
template <class Record>
SkfRef<Record> SkfFind(HANDLE handle) {
    const SkfRef<SkfRecord> record = SkfResolveHandle(handle);
    return record && SkfTagOf(record->handle) == Record::kTag ? std::static_pointer_cast<Record>(record) : nullptr;
}

u32 SkfAddRecord(SkfHandleTag tag, const SkfRef<SkfRecord>& record, HANDLE* out);

template <class Record>
u32 SkfNewHandle(const Record& record, HANDLE* out) {
    return SkfAddRecord(Record::kTag, std::make_shared<Record>(record), out);
}

// Takes the record out of the lists with all that it owns, and hands them over, itself first; nothing when it has been
// taken already. However many handles are open, this finds them without a search, and holds the SKF mutex only for a
// batch of them at a time.
std::vector<SkfRef<SkfRecord>> SkfTakeRecord(const SkfRecord& record);
// The same for the records of one kind that `matches` chooses, which it asks of each.
std::vector<SkfRef<SkfRecord>> SkfTakeRecords(SkfHandleTag tag, const std::function<bool(const SkfRecord&)>& matches);
