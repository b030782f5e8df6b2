// Stands in for powrprof.dll: when the simulated machine last woke.
#include <cstring>

#include "sim/standins/machine_view.h"

namespace {

constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr uint64_t kHourIn100Ns = 36'000'000'000;

}  // namespace

extern "C" LONG WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL level, void* /*in*/, ULONG /*inSize*/, void* out,
                                              ULONG outSize) {
    if (level != LastWakeTime) return kStatusNotImplemented;
    const uint64_t wakeTime = sim::ViewMachine().wakes * kHourIn100Ns;
    if (!out || outSize < sizeof wakeTime) return kStatusBufferTooSmall;
    std::memcpy(out, &wakeTime, sizeof wakeTime);
    return 0;
}
