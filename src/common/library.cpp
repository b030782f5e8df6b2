#include "common/library.h"

#include "common/crypto/ecc.h"
#include "common/crypto/libcrypto.h"
#include "common/guard.h"
#include "common/os/system.h"
#include "common/spin_lock.h"

namespace {

// For whoever must tell from the file which version it holds.
[[gnu::used]] const char kVersionText[] = "KvCommon lib version 6.4.0.3";

volatile u32 libraryLock = 0;
u32 startCount = 0;

}  // namespace

void KvLibLock() {
    KvSpinLock(&libraryLock);
}

void KvLibUnlock() {
    KvSpinUnlock(&libraryLock);
}

u32 KvLibInit() {
    KvLibLock();
    const ScopeExit unlock(KvLibUnlock);
    if (startCount == 0) {
        KV_TRY(KvLibcryptoStart());
        KV_TRY(KvEcCurvesInit());
        KvLibInitPlatform();
    }
    ++startCount;
    return 0;
}

u32 KvLibFinal() {
    KvLibLock();
    const ScopeExit unlock(KvLibUnlock);
    if (startCount == 0) return KV_E_NOT_STARTED;
    if (--startCount == 0) {
        KvLibFinalPlatform();
        KvEcCurvesFree();
    }
    return 0;
}
