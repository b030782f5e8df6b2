// The USB ids of a reader, of which PC/SC itself tells only the name. Used under the device table's lock.
#pragma once

#include <optional>

#include "device/pcsc/pcsc_system.h"

std::optional<u32> PcscReaderToId(const std::string& reader, PcscContext context);

// Forgets the ids that were found, and the searches that failed.
void PcscClearReaderCache();
