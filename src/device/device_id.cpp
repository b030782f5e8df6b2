#include "device/device_id.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace {

constexpr u16 kAnyId = 0xFFFF;

constexpr u16 kScsiDirectProducts[] = {0xB00A, 0xB00B};
constexpr u16 kChunkedProduct = 0xB006;
constexpr u8 kChunkedFamilies[] = {0xC1, 0x21, 0x31, 0x51, 0x61, 0xFD};

template <class Values, class Value>
bool Contains(const Values& values, Value value) {
    return std::ranges::find(values, value) != std::end(values);
}

// What follows the first `word` in `text`.
std::optional<std::string_view> Behind(std::string_view text, std::string_view word) {
    const size_t at = text.find(word);
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + word.size());
}

bool Matches(const VidPidFilter& filter, u32 id) {
    return std::ranges::any_of(std::span(filter.ids).first(std::min(filter.count, kMaxFilterIds)), [id](u32 entry) {
        return (VendorOf(entry) == kAnyId || VendorOf(entry) == VendorOf(id)) &&
               (ProductOf(entry) == kAnyId || ProductOf(entry) == ProductOf(id));
    });
}

bool IsAdmitted(const DeviceInitConfig& config, u32 id, DevTransportType type) {
    const auto passes = [&](DeviceFilterKind kind) {
        return Matches(config.include[kind], id) && !Matches(config.exclude[kind], id);
    };
    switch (type) {
        case DEV_TRANSPORT_HID: return passes(DEVICE_FILTER_HID);
        case DEV_TRANSPORT_PCSC: return passes(DEVICE_FILTER_PCSC);
        case DEV_TRANSPORT_SCSI: return passes(DEVICE_FILTER_SCSI);
        case DEV_TRANSPORT_GUID_DRIVER: return id == kGuidDriverDeviceId;
        case DEV_TRANSPORT_MWDEV: return true;
    }
    return false;
}

}  // namespace

std::string LowerCased(std::string_view text) {
    std::string lower(text);
    KvStrLowerN(lower.data(), Size32(lower) + 1);
    return lower;
}

std::optional<u16> DevParseUsbId(std::string_view text) {
    constexpr size_t kDigits = 4;
    constexpr int kHexadecimal = 16;
    if (text.size() < kDigits) return std::nullopt;
    const char* end = text.data() + kDigits;
    u16 id = 0;
    if (std::from_chars(text.data(), end, id, kHexadecimal).ptr != end) return std::nullopt;
    return id;
}

std::optional<u32> DevParseVidPid(std::string_view path) {
    const std::string lower = LowerCased(path);
    const std::string_view vendorText = Behind(lower, "vid_").value_or("");
    const auto vendor = DevParseUsbId(vendorText);
    const auto product = DevParseUsbId(Behind(vendorText, "pid_").value_or(""));
    if (!vendor || !product) return std::nullopt;
    return MakeDeviceId(*vendor, *product);
}

std::optional<std::string> DevCompositeInterface(std::string_view path) {
    constexpr size_t kDigits = 2;
    const std::string lower = LowerCased(path);
    const auto number = Behind(lower, "mi_");
    if (!number) return std::nullopt;
    return std::string(number->substr(0, kDigits));
}

DeviceClass DevMgrClassify(u32 id) {
    if (id == kGuidDriverDeviceId) return DEV_CLASS_GUID_DRIVER;
    if (id == kMwdevDeviceId) return DEV_CLASS_MWDEV;
    if (VendorOf(id) != kMakerVendorId) return DEV_CLASS_STANDARD;
    if (Contains(kScsiDirectProducts, ProductOf(id))) return DEV_CLASS_SCSI_DIRECT;
    if (ProductOf(id) == kChunkedProduct || Contains(kChunkedFamilies, ProductFamilyOf(id))) return DEV_CLASS_CHUNKED;
    return DEV_CLASS_STANDARD;
}

u32 DevMgrFilterDevice(const DeviceInitConfig& config, u32 id, DevTransportType type) {
    return IsAdmitted(config, id, type) ? 0 : DEV_E_FILTERED;
}
