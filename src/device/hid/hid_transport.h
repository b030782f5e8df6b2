// Keys that are HID devices. Commands and answers travel in feature reports, framed as the device's class says.
#pragma once

#include "device/transport.h"

TransportOps HidGetOps();
