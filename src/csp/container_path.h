// The container string of CryptAcquireContext: NAME, or \\.\READER\NAME.
#pragma once

#include <string>

struct ContainerPath {
    std::string reader;  // the device path of a key; empty for any
    std::string name;    // empty for the first container
};

// A name ends before "-EXC" or "-SIG".
ContainerPath CspSplitContainerPath(std::string_view input);
