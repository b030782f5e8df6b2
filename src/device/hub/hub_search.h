// Searches through the tree of USB host controllers, hubs and devices.
#pragma once

#include <optional>
#include <string>

#include "common/types.h"

// The hub's name, "Port" and two digits, for the device with this driver key; empty when it is not found.
std::string UsbFindHubPort(const std::string& driverKey);

// The USB ids of the smart-card device after whose strings PC/SC has named a reader `name`.
std::optional<u32> UsbFindIdByName(const std::string& name);
