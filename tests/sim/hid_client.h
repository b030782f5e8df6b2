// The least that talks to a key through the stand-in DLLs, without the library.
#pragma once

#include <string>
#include <vector>

#include "sim/card/bytes.h"
#include "sim/host/handles.h"

struct HidInterface {
    std::string path;
    std::string driverKey;  // of its parent
};

std::vector<HidInterface> ListHidInterfaces();
// Null when it cannot be opened.
sim::OwnedHandle OpenHidInterface(const std::string& path);
// One short command in a plain frame. The answer with its status word; empty on failure.
sim::Bytes ExchangeOverHid(HANDLE device, const sim::Bytes& command);
