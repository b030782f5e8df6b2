/*
 * Keeps a list of the marker files in a token's public zone and rewrites single markers on
 * request. Read fills the list, Find searches it, and Write and MarkDeleted take file ids from it.
 * So Read has to come first, and again after anything that changed the files, or an outdated id
 * would be used.
 */
#include "slot/app_marker.h"

#include <algorithm>

#include "slot/call.h"

u32 AppMarkers::Read() {
    markers_.clear();
    IdList ids{};
    u32 count = Size32(ids);
    KV_TRY(SlotFileEnum(slot_, SLOT_ZONE_PUBLIC, ids.data(), &count));
    for (const u32 id : std::span(ids).first(count)) {
        std::array<char, SLOT_MAX_FILE_NAME_LEN> text{};
        u32 len = Size32(text);
        if (SlotFileGetName(slot_, id, text.data(), &len) != 0) continue;
        const std::string_view name(text.data(), len);
        // With a prefix of "app_", the file "app_A" stands for "A", while "app_" alone would give
        // an empty name and is skipped.
        if (name.size() <= prefix_.size() || !name.starts_with(prefix_)) continue;

        AppMarkerFile content{};
        const u32 result = SlotFileRead(slot_, id, MutableBytesOf(content).data(), 0, sizeof(content));
        if (result == SLOT_E_FILE_RANGE) continue;  // somebody's own file, too short to be a marker
        KV_TRY(result);
        markers_.push_back({std::string(name.substr(prefix_.size())), id, (content.flags & kAppDeleted) != 0});
    }
    return 0;
}

const AppMarkers::Marker* AppMarkers::Find(std::string_view appName) const {
    const auto found = std::ranges::find(markers_, appName, &Marker::appName);
    return found != markers_.end() ? &*found : nullptr;
}

u32 AppMarkers::Write(std::string_view appName, const AppMarkerFile& content) const {
    if (const Marker* old = Find(appName)) KV_TRY(SlotFileDelete(slot_, old->fileId));
    const std::string fileName = std::string(prefix_).append(appName);
    u32 id = 0;
    KV_TRY(SlotFileCreateViaName(slot_, fileName.c_str(), sizeof(content), SLOT_ZONE_PUBLIC, &id));
    return SlotFileWrite(slot_, id, BytesOf(content).data(), 0, sizeof(content));
}

u32 AppMarkers::MarkDeleted(std::string_view appName) const {
    if (const Marker* marker = Find(appName)) {
        // Overwrites only the byte at offset 2, so `soRetries` and `created` keep their values.
        return SlotFileWrite(slot_, marker->fileId, &kAppDeleted, offsetof(AppMarkerFile, flags), sizeof(kAppDeleted));
    }
    AppMarkerFile content{};
    content.flags = kAppDeleted;
    return Write(appName, content);
}
