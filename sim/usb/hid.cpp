#include "sim/usb/hid.h"

#include "sim/usb/wire.h"

namespace sim {
namespace {

bool UsesChunks(uint32_t deviceId) {
    constexpr uint32_t kVendor = 0x5B2F;
    constexpr uint32_t kLoneProduct = 0xB006;
    constexpr std::array<uint8_t, 6> kFamilies{0xC1, 0x21, 0x31, 0x51, 0x61, 0xFD};
    const uint32_t product = deviceId & UINT16_MAX;
    return deviceId >> 16 == kVendor &&
           (product == kLoneProduct || std::ranges::count(kFamilies, wire::High(product)) != 0);
}

}  // namespace

uint32_t HidDevice::GetAttributes(Handle handle, uint32_t& deviceId) const {
    if (!key_.IsAlive(handle)) return kErrorDeviceNotConnected;
    deviceId = key_.deviceId();
    return kSuccess;
}

uint32_t HidDevice::SetFeature(Handle handle, ByteView report) {
    const auto lock = key_.Lock();
    if (const uint32_t error = key_.BeginWrite(handle)) return error;
    if (const uint32_t error = CheckReport(report)) return error;
    NoticePowerLoss();
    return Accept(report) ? kSuccess : kErrorGenFailure;
}

uint32_t HidDevice::GetFeature(Handle handle, OutBuffer report) {
    const auto lock = key_.Lock();
    if (const uint32_t error = key_.BeginRead(handle)) return error;
    if (const uint32_t error = CheckReport(report)) return error;
    NoticePowerLoss();
    const IoResult result = key_.Deliver(Produce(report.size()), report);
    if (result.error == kSuccess) std::ranges::fill(report.subspan(result.size), uint8_t{0});
    return result.error;
}

void HidDevice::NoticePowerLoss() {
    if (powerCycles_ == key_.powerCycles()) return;
    powerCycles_ = key_.powerCycles();
    Forget();
}

std::unique_ptr<HidDevice> MakeHid(Key& key) {
    return UsesChunks(key.deviceId()) ? MakeChunkedHid(key) : MakeFeatureHid(key);
}

}  // namespace sim
