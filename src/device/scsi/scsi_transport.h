// Keys that present themselves as a CD-ROM or a disk, and take their commands inside vendor SCSI commands.
#pragma once

#include "device/transport.h"

TransportOps ScsiGetOps();
