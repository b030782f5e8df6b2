// A second process for the device tests: device_peer PATH TIMES counts on the key with that path, and exits with its
// slot.
#include <cstdlib>

#include "tests/device/device_calls.h"

int main(int argc, char** argv) {
    const DeviceInitConfig config = OpenConfig();
    if (argc != 3 || DevMgrInit(&config) != 0) return 0;
    int found = 0;
    for (const u32 slot : Refresh().arrived) {
        if (TextParam(slot, DEV_PARAM_PATH) == argv[1] && CountOnKey(slot, static_cast<unsigned>(std::atoi(argv[2])))) {
            found = static_cast<int>(slot);
        }
    }
    DevMgrFinal();
    return found;
}
