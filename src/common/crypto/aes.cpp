#include "common/crypto/aes.h"

#include <cpuid.h>

namespace {

constexpr u32 kCpuidFeatures = 1;

// Chosen once, while the module loads and before any caller can reach it.
const bool kUseInstructions = KvAesHasInstructions();

}  // namespace

bool KvAesHasInstructions() {
    u32 eax = 0;
    u32 ebx = 0;
    u32 ecx = 0;
    u32 edx = 0;
    return __get_cpuid(kCpuidFeatures, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_AES) != 0 && (edx & bit_SSE2) != 0;
}

void KvAesCrypt(ByteSpan key, const BlockJob& job) {
    if (kUseInstructions) {
        KvAesCryptWithInstructions(key, job);
    } else {
        KvAesCryptConstantTime(key, job);
    }
}
