// An open device, closed when its scope ends.
#pragma once

#include <algorithm>

#include "device/system/device_system.h"

class DeviceFile : NonCopyable {
public:
    explicit DeviceFile(const char* path, DeviceAccess access = DeviceAccess::ReadWrite)
        : file_(deviceSystem.Open(path, access)) {}
    ~DeviceFile() {
        if (file_) deviceSystem.Close(file_);
    }

    [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
    [[nodiscard]] KvHandle Get() const { return file_; }

    // A request without output.
    [[nodiscard]] u32 Control(u32 code, ByteSpan in = {}) const {
        ByteSpan output;
        return Control(code, in, {}, &output);
    }

    // *output is the part of `buffer` that the driver filled.
    [[nodiscard]] u32 Control(u32 code, ByteSpan in, MutableByteSpan buffer, ByteSpan* output) const {
        u32 returned = 0;
        KV_TRY(deviceSystem.IoControl(file_, code, in, buffer, &returned));
        if (returned > buffer.size() && !buffer.empty()) return DEV_E_BAD_FRAME;
        *output = buffer.first(std::min<size_t>(returned, buffer.size()));
        return 0;
    }

private:
    KvHandle file_;
};
