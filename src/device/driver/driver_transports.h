// Two kinds of key that are reached through kernel drivers of their own, with I/O control requests.
// Neither driver can say that its key is busy. A PollCommand sends nothing: it is a read, which waits for the answer
// that the key owes, and gets 90F0 from a key that is still waiting for its user.
#pragma once

#include "device/transport.h"

TransportOps GuidDevGetOps();
TransportOps MwdevGetOps();
