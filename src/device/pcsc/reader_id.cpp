#include "device/pcsc/reader_id.h"

#include <algorithm>

#include "device/device_id.h"
#include "device/hub/hub_search.h"

namespace {

constexpr std::string_view kForeignKeyName = "Mingwah Aohan eKey";
constexpr u32 kForeignKeyId = 0x04B41234;
constexpr std::string_view kIgnoredName = "Korvantex eKey";

// Walking the USB tree is slow, so it is soon given up for a reader that is not in it.
constexpr u32 kMaxFailedSearches = 3;
constexpr size_t kMaxCachedReaders = 256;

struct CachedReader {
    std::string baseName;
    std::optional<u32> id;
    u32 failedSearches;
};

std::vector<CachedReader> cache;

// NULL when the cache is full.
CachedReader* CacheEntry(const std::string& baseName) {
    const auto found = std::ranges::find(cache, baseName, &CachedReader::baseName);
    if (found != cache.end()) return &*found;
    return cache.size() < kMaxCachedReaders ? &cache.emplace_back(CachedReader{baseName, {}, 0}) : nullptr;
}

std::optional<u32> IdFromInstance(const std::string& reader, PcscContext context) {
    std::string instanceId;
    if (pcscSystem.GetReaderInstanceId(context, reader.c_str(), &instanceId) != 0) return std::nullopt;
    return DevParseVidPid(instanceId);
}

// The maker's readers carry their product id in their name.
std::optional<u32> IdFromName(std::string_view reader) {
    constexpr std::string_view kExample = "Korvantex USB Key(6140) 0";
    constexpr size_t kDigitsAt = kExample.find('(') + 1;
    if (reader.size() < kExample.size() || !reader.starts_with(kExample.substr(0, kDigitsAt))) return std::nullopt;
    const auto product = DevParseUsbId(reader.substr(kDigitsAt));
    if (!product || reader[kExample.find(')')] != ')') return std::nullopt;
    return MakeDeviceId(kMakerVendorId, *product);
}

}  // namespace

std::optional<u32> PcscReaderToId(const std::string& reader, PcscContext context) {
    // The last word of a name only numbers the readers of one kind.
    const std::string baseName = reader.substr(0, reader.rfind(' '));
    if (baseName == kForeignKeyName) return kForeignKeyId;
    if (baseName == kIgnoredName) return std::nullopt;

    CachedReader uncached{};
    CachedReader* cached = CacheEntry(baseName);
    CachedReader& entry = cached ? *cached : uncached;
    if (!entry.id) entry.id = IdFromInstance(reader, context);
    if (!entry.id) entry.id = IdFromName(reader);
    if (!entry.id && entry.failedSearches < kMaxFailedSearches) {
        entry.id = UsbFindIdByName(baseName);
        if (!entry.id) ++entry.failedSearches;
    }
    return entry.id;
}

void PcscClearReaderCache() {
    cache.clear();
}
