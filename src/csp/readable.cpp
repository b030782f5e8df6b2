#include "csp/readable.h"

#include <algorithm>

#include "common/os/win32.h"

u32 CspReadableLength(const void* address, u32 limit) {
    constexpr DWORD kUnreadable = PAGE_NOACCESS | PAGE_EXECUTE | PAGE_GUARD;
    const auto start = reinterpret_cast<uintptr_t>(address);
    uintptr_t next = start;
    while (next - start < limit) {
        MEMORY_BASIC_INFORMATION region{};
        if (!VirtualQuery(reinterpret_cast<const void*>(next), &region, sizeof(region))) break;
        if (region.State != MEM_COMMIT || (region.Protect & kUnreadable) != 0) break;
        next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return static_cast<u32>(std::min<uintptr_t>(next - start, limit));
}
