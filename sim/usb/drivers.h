// The two kernel drivers, each with a key behind it. Ioctl stands behind DeviceIoControl; handles come from Key::Open.
// Neither driver can say "busy": they carry the poll command to the key, which answers 90F0 while it waits.
#pragma once

#include "sim/usb/key.h"

namespace sim {

class DriverDevice {
public:
    enum class Kind {
        Guid,   // bare commands and answers
        Mwdev,  // framed, with a check byte
    };

    DriverDevice(Key& key, Kind kind) : key_(key), kind_(kind) {}

    IoResult Ioctl(Handle handle, uint32_t code, ByteView in, OutBuffer out);

private:
    IoResult GuidIoctl(Handle handle, uint32_t code, ByteView in, OutBuffer out);
    IoResult MwdevIoctl(Handle handle, uint32_t code, ByteView in, OutBuffer out);
    IoResult ReadHeld(Handle handle, OutBuffer out);

    Key& key_;
    Kind kind_;
    HeldAnswer held_{key_};
};

}  // namespace sim
