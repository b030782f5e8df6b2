// The two kernel drivers, each with a key behind it. Ioctl stands behind DeviceIoControl; handles come from Key::Open.
// Neither driver can say "busy": a read with no command before it waits a moment for the answer that the key owes,
// and gets 90F0 while the user has not decided.
#pragma once

#include <functional>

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
    IoResult ReadHeld(Handle handle, OutBuffer out, const std::function<Bytes()>& await);

    Key& key_;
    Kind kind_;
    HeldAnswer held_{key_};
};

}  // namespace sim
