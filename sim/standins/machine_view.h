// The simulated machine as the stand-in DLLs see it. While none runs, nothing is plugged in and nothing has slept.
#pragma once

#include <algorithm>

#include "sim/host/handles.h"
#include "sim/host/protocol.h"

namespace sim {

inline constexpr GUID kHidInterfaceClass{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// A device node is its kind plus its port. A key is a USB device whose child has the HID interface.
inline constexpr DWORD kFirstHidNode = 0x100;
inline constexpr DWORD kFirstUsbNode = 0x200;

struct MachineView {
    uint32_t wakes = 0;
    std::array<uint32_t, protocol::kPorts> deviceIds{};
};

inline MachineView ViewMachine() {
    MachineView view;
    const OwnedHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, protocol::kStateName));
    if (!mapping) return view;
    const OwnedView<const protocol::MachineState> state(
        static_cast<const protocol::MachineState*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0)));
    if (!state) return view;
    view.wakes = state->wakes;
    std::copy(state->deviceIds.begin(), state->deviceIds.end(), view.deviceIds.begin());
    return view;
}

}  // namespace sim
