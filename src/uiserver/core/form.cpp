#include "uiserver/core/form.h"

namespace {

ByteSpan EntryOf(const FormEntries& entries, FieldId id) {
    const auto entry = entries.find(id);
    return entry == entries.end() ? ByteSpan() : ByteSpan(entry->second);
}

}  // namespace

const FormField* FindFaultyField(const Form& form, const FormEntries& entries) {
    for (const FormField& field : form.fields) {
        const ByteSpan entry = EntryOf(entries, field.id);
        if (entry.size() < field.limits.min || entry.size() > field.limits.max) return &field;
        if (field.id == FieldId::RepeatPin && !KvConstantTimeEqual(entry, EntryOf(entries, FieldId::NewPin))) {
            return &field;
        }
    }
    return nullptr;
}
