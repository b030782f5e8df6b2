// What lies behind each kind of SKF handle. A record is changed only by the holder of its token's lock.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <kvtoken/skf.h>
#include <kvtoken/slot.h>

#include "common/crypto/cipher.h"
#include "common/crypto/sm3.h"
#include "common/secret.h"
#include "common/spin_lock.h"
#include "skf/algorithms.h"

// The top byte of a handle. An owner's tag is below the tags of all that it can own.
enum class SkfHandleTag : u8 { Device, Application, Container, Hash, SessionKey, Mac, Agreement };
inline constexpr size_t kSkfTagCount = 7;

// Drawn afresh whenever a key is attached, so it tells a handle of this attach from one of an earlier one.
using SkfDeviceId = std::array<u8, SLOT_ATTACH_NONCE_LEN>;

// A new record starts as a copy of this part of its owner's.
struct SkfRecord {
    u32 handle = 0;
    SlotId slot = 0;
    SkfDeviceId deviceId{};
    // By tag, the handles whose closing closes this one: its own and its owners'. 0 for none.
    std::array<u32, kSkfTagCount> owners{};
};

struct SkfDeviceRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::Device;

    // Taken by SKF_LockDev through this handle and not given back yet, by the thread that took them. Usually one
    // thread has them all; while its dialog has let the key go, another may take some. A thread gives back its own
    // also once the key is gone, without the token, so the count has a guard of its own.
    struct Locks {
        std::thread::id thread;
        u32 count = 0;
    };
    std::vector<Locks> locks{};
    mutable volatile u32 locksGuard = 0;

    // Counts one more for the calling thread.
    void AddLock() {
        const SpinGuard guard(locksGuard);
        const auto mine = std::ranges::find(locks, std::this_thread::get_id(), &Locks::thread);
        if (mine != locks.end()) {
            ++mine->count;
            return;
        }
        locks.push_back({std::this_thread::get_id(), 1});
    }
    // Counts one fewer for the calling thread; false when it has none.
    bool TakeLock() {
        const SpinGuard guard(locksGuard);
        const auto mine = std::ranges::find(locks, std::this_thread::get_id(), &Locks::thread);
        if (mine == locks.end()) return false;
        if (--mine->count == 0) locks.erase(mine);
        return true;
    }
    bool LockedByAnotherThread() const {
        const SpinGuard guard(locksGuard);
        const std::thread::id self = std::this_thread::get_id();
        return std::ranges::any_of(locks, [&](const Locks& held) { return held.thread != self && held.count != 0; });
    }
};

struct SkfApplicationRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::Application;

    std::string name{};
    SlotAppHandle app = 0;
};

struct SkfContainerRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::Container;

    SlotAppHandle app = 0;
    SlotCntHandle cnt = 0;  // a place, which a later container may take
    std::string name{};     // of the container that was opened there
};

struct SkfHashRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::Hash;

    SlotHashHandle hash = 0;
    KvHashAlgId algorithm = 0;
    bool withZ = false;     // the caller's SM2 Z value comes before the message,
    bool zPending = false;  // and has not been fed yet
    std::array<u8, kSm3DigestSize> z{};
};

struct SkfSessionKeyRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::SessionKey;

    SkfCipher cipher{};
    SlotSKeyHandle tokenKey{};
    SlotSKeyOpParams operation{};  // the last encryption or decryption that was started

    // A software key encrypts in this process, always in ECB mode.
    bool software = false;
    SecretArray<kMaxCipherKeySize> key{};
    SecretBytes pending{};  // input that does not fill a block yet
};

struct SkfMacRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::Mac;

    u32 length = 0;  // of the MAC
    SlotSKeyHandle tokenKey{};
};

struct SkfAgreementRecord : SkfRecord {
    static constexpr SkfHandleTag kTag = SkfHandleTag::Agreement;

    SlotAppHandle app = 0;  // whose PIN the agreement needs
    SkfCipher cipher{};     // of the key to be agreed
    SlotSKeyHandle agreement{};
};
