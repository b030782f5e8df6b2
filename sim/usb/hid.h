// The key's side of both HID framings. The methods stand behind the HidD_* calls of the same names and return
// 0 or the Windows error; handles come from Key::Open. A malformed report stalls, which reads as kErrorGenFailure.
#pragma once

#include <memory>

#include "sim/usb/key.h"

namespace sim {

class HidDevice {
public:
    explicit HidDevice(Key& key) : key_(key) {}
    virtual ~HidDevice() = default;
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    uint32_t GetAttributes(Handle handle, uint32_t& deviceId) const;
    uint32_t SetFeature(Handle handle, ByteView report);
    // The first byte names the report, and the buffer has that report's size.
    uint32_t GetFeature(Handle handle, OutBuffer report);

protected:
    Key& key() const { return key_; }

private:
    // The error for a report that the key does not have, or 0.
    virtual uint32_t CheckReport(ByteView report) const = 0;
    // Whether the report is well formed.
    virtual bool Accept(ByteView report) = 0;
    // The next report for the host; empty when there is none.
    virtual Bytes Produce(size_t capacity) = 0;
    virtual void Forget() = 0;

    void NoticePowerLoss();

    Key& key_;
    uint32_t powerCycles_ = 0;
};

// Class 1: feature reports of many sizes, status frames, and the HID-level secure session.
std::unique_ptr<HidDevice> MakeFeatureHid(Key& key);
// Class 2: numbered chunks in reports of 64 bytes.
std::unique_ptr<HidDevice> MakeChunkedHid(Key& key);
// The one of the two that keys with this key's product id have.
std::unique_ptr<HidDevice> MakeHid(Key& key);

}  // namespace sim
