#include "config/device_filters.h"

#include <algorithm>
#include <cstdlib>

#include "config/profile_blob.h"
#include "config/profile_text.h"

namespace {

// This bank's profile has no such record.
constexpr ProfileItemKey kExcludeFilters = 0x110003;
constexpr u32 kMaxFilterText = 2048;
constexpr std::string_view kSectionNames[DEVICE_FILTER_COUNT] = {"HID=", "PCSC=", "SCSI="};

std::string_view Section(std::string_view text, std::string_view name) {
    const size_t start = text.find(name);
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start + name.size());
    return text.substr(0, text.find(','));
}

u32 ParseId(std::string_view item) {
    char terminated[32] = {};
    item.copy(terminated, sizeof(terminated) - 1);
    return static_cast<u32>(std::strtoul(terminated, nullptr, 16));
}

}  // namespace

void ProfileParseIdList(std::string_view text, u32* ids, u32* count) {
    u32 taken = 0;
    while (!text.empty() && taken < *count) {
        const std::string_view item = text.substr(0, text.find('|'));
        ids[taken++] = ParseId(item);
        text.remove_prefix(std::min(item.size() + 1, text.size()));
    }
    *count = taken;
}

void ProfileGetDeviceFilters(const ProfileStore* store, ProfileFilterSet set,
                             VidPidFilter (&lists)[DEVICE_FILTER_COUNT]) {
    const ProfileItemKey key = set == ProfileFilterSet::Include ? ProfileKey::kIncludeFilters : kExcludeFilters;
    char text[kMaxFilterText];
    u32 len = sizeof(text);
    if (ProfileGetString(store, key, text, &len) != 0) text[0] = '\0';

    for (u32 kind = 0; kind < DEVICE_FILTER_COUNT; ++kind) {
        VidPidFilter& list = lists[kind];
        list = {.count = std::min(list.count, kMaxFilterIds)};
        ProfileParseIdList(Section(text, kSectionNames[kind]), list.ids, &list.count);
    }
}
