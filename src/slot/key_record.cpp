#include "slot/key_record.h"

#include <algorithm>

#include "common/secret.h"

namespace {

template <size_t FromSize, size_t ToSize>
void CopyField(const u8 (&from)[FromSize], u8 (&to)[ToSize]) {
    std::copy_n(from, std::min(FromSize, ToSize), to);
}

// The two records name their fields alike.
template <class From, class To>
u32 CopyKey(const From& from, To& to) {
    if (from.keyType == KV_KEY_RSA) {
        if (from.keyLen > SLOT_KEY_RSA_MAX_BYTES || from.rsa.eLen > SLOT_KEY_RSA_MAX_BYTES) return SLOT_E_INVALID_PARAM;
        to.rsa.eLen = from.rsa.eLen;
        CopyField(from.rsa.e, to.rsa.e);
        CopyField(from.rsa.n, to.rsa.n);
        CopyField(from.rsa.d, to.rsa.d);
        CopyField(from.rsa.p, to.rsa.p);
        CopyField(from.rsa.q, to.rsa.q);
        CopyField(from.rsa.dP, to.rsa.dP);
        CopyField(from.rsa.dQ, to.rsa.dQ);
        CopyField(from.rsa.qInv, to.rsa.qInv);
    } else if (from.keyType == KV_KEY_SM2) {
        to.sm2 = from.sm2;
    } else {
        return 0;
    }
    to.keyType = from.keyType;
    to.keyLen = from.keyLen;
    return 0;
}

}  // namespace

u32 SlotKeyRecordFromKv(const KvKeyRecord& key, SlotKeyRecord& out) {
    return CopyKey(key, out);
}

u32 SlotKeyRecordToKv(const SlotKeyRecord* key, KvKeyRecord& out) {
    if (!key) return SLOT_E_INVALID_PARAM;
    KvSecureZero(&out, sizeof(out));
    return CopyKey(*key, out);
}
