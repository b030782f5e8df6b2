// GM/T 0016 expects named applications, and the keys of this bank have none. So an application is a small marker file,
// named with a configured prefix, that stays on the token when the application is deleted. A token without any marker
// has the configured default application.
#pragma once

#include <string>

#include <kvtoken/slot.h>

#include "common/types.h"

struct AppMarkerFile {
    u8 soRetries;
    u8 created;  // 0 in the marker of a default application that was deleted
    u8 flags;
    u8 reserved[29];
};
static_assert(sizeof(AppMarkerFile) == 32);

inline constexpr u8 kAppDeleted = 1;

// The markers of one token, whose key the caller holds.
class AppMarkers {
public:
    struct Marker {
        std::string appName;
        u32 fileId;
        bool deleted;
    };

    AppMarkers(SlotId slot, std::string_view prefix) : slot_(slot), prefix_(prefix) {}

    // Whether the name leaves room for the prefix.
    [[nodiscard]] bool Fits(std::string_view appName) const {
        return prefix_.size() + appName.size() <= SLOT_MAX_FILE_NAME_LEN;
    }

    u32 Read();
    [[nodiscard]] const std::vector<Marker>& All() const { return markers_; }
    // NULL when there is none.
    [[nodiscard]] const Marker* Find(std::string_view appName) const;

    // Neither changes what was read. Write replaces a marker of the same name.
    [[nodiscard]] u32 Write(std::string_view appName, const AppMarkerFile& content) const;
    [[nodiscard]] u32 MarkDeleted(std::string_view appName) const;

private:
    SlotId slot_;
    std::string_view prefix_;
    std::vector<Marker> markers_;
};
