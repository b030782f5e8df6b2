// Keys that present themselves as smart-card readers. The path of such a key is its reader's name.
#pragma once

#include "device/transport.h"

TransportOps PcscGetOps();
