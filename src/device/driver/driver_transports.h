// Two kinds of key that are reached through kernel drivers of their own, with I/O control requests.
// Neither driver can say that its key is busy, so a PollCommand goes to the driver like any other command.
#pragma once

#include "device/transport.h"

TransportOps GuidDevGetOps();
TransportOps MwdevGetOps();
