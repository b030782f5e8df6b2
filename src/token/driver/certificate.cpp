// The certificates of containers.
#include <algorithm>

#include "common/asn1/cert_time.h"
#include "common/asn1/certificate.h"
#include "common/asn1/der.h"
#include "common/output.h"
#include "token/driver/container.h"
#include "token/fs/cert_store.h"
#include "token/fs/container_table.h"
#include "token/fs/key_area.h"

namespace {

constexpr u8 kValidityKindRsa = 1;
constexpr u8 kValidityKindOther = 2;

// YYYYMMDDhhmmss, read and written by pairs of digits.
class CertTime {
public:
    enum Field : size_t { Year = 2, Month = 4, Day = 6, Hour = 8 };

    [[nodiscard]] u32 Get(Field field) const { return 10 * Digit(field) + Digit(field + 1); }
    void Set(Field field, u32 value) {
        digits[field] = static_cast<u8>('0' + value / 10 % 10);
        digits[field + 1] = static_cast<u8>('0' + value % 10);
    }

    std::array<u8, kCertTimeLength> digits{};

private:
    [[nodiscard]] u32 Digit(size_t at) const { return u32{digits[at]} - '0'; }
};

// The key's screen expects its dates eight hours ahead.
void TokAddEightHours(CertTime& time) {
    constexpr u32 kHoursPerDay = 24;
    constexpr u32 kMonthsPerYear = 12;
    constexpr u32 kCentury = 2000;
    const u32 hour = time.Get(CertTime::Hour) + 8;
    time.Set(CertTime::Hour, hour % kHoursPerDay);
    if (hour < kHoursPerDay) return;

    const u32 year = time.Get(CertTime::Year);
    const u32 month = time.Get(CertTime::Month);
    const u32 day = time.Get(CertTime::Day);
    const bool monthEnds = day >= DaysInMonth(kCentury + year, month);
    time.Set(CertTime::Day, monthEnds ? 1 : day + 1);
    if (!monthEnds) return;
    time.Set(CertTime::Month, month == kMonthsPerYear ? 1 : month + 1);
    if (month == kMonthsPerYear) time.Set(CertTime::Year, year + 1);
}

u32 ReadDate(const Bytes& cert, KvCertInfoKind kind, std::array<u8, 8>& date) {
    CertTime time;
    u32 length = Size32(time.digits);
    KV_TRY(KvCertGetInfo(cert.data(), Size32(cert), kind, time.digits.data(), &length));
    TokAddEightHours(time);
    std::copy_n(time.digits.begin(), date.size(), date.begin());
    return 0;
}

u32 ReadValidity(const Bytes& cert, CertValidity* validity) {
    KV_TRY(ReadDate(cert, KV_CERT_NOT_BEFORE, validity->notBefore));
    KV_TRY(ReadDate(cert, KV_CERT_NOT_AFTER, validity->notAfter));
    u32 signatureClass = 0;
    u32 length = sizeof(signatureClass);
    KV_TRY(KvCertGetInfo(cert.data(), Size32(cert), KV_CERT_SIGNATURE_CLASS, MutableBytesOf(signatureClass).data(),
                         &length));
    validity->kind = signatureClass == KV_KEY_RSA ? kValidityKindRsa : kValidityKindOther;
    return 0;
}

}  // namespace

u32 KV_API DrvCntWriteCert(u32 slot, u32 app, u32 index, u32 keySpec, const u8* data, u32 len) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    CntKeyEntry& entry = container.Key(keySpec);
    if (entry.certificate != 0) return SLOT_E_EXISTS;
    // An empty one would take an item that nothing ever gives back, since length 0 marks a free entry.
    if (len == 0) return SLOT_E_INVALID_PARAM;

    u32 number = 0;
    KV_TRY(TokStoreCert(*container.fs, {data, len}, &number));
    entry.certificate = kPartInStore;
    entry.certNumber = static_cast<u8>(number);
    entry.certLen = len;
    KV_TRY(TokSaveContainer(container));
    TokBumpChangeCounters(*container.fs, SLOT_EVENT_CHANGED);
    return 0;
}

u32 KV_API DrvCntReadCert(u32 slot, u32 app, u32 index, u32 keySpec, u8* out, u32* len) {
    Container container{};
    KV_TRY(TokGetAppContainer(slot, app, index, &container));
    const CntKeyEntry& entry = container.Key(keySpec);
    if (!TokIsCertEntry(*container.fs, entry)) return SLOT_E_NO_CERT;
    KV_TRY(KvClaimOutput(entry.certLen, out, len, SLOT_E_BUFFER_TOO_SMALL));
    return out ? TokKeyAreaRead(*container.fs, entry.certNumber, {out, entry.certLen}) : 0;
}

u32 TokStoreCertValidity(u32 slot, u32 index, u32 keySpec) {
    Container container{};
    KV_TRY(TokOpenContainer(slot, index, &container));
    TokenFsContext& fs = *container.fs;
    const CntKeyEntry& entry = container.Key(keySpec);
    if (!TokIsCertEntry(fs, entry)) return SLOT_E_NO_CERT;
    if (TokHasCertValidity(fs, entry.certNumber)) return 0;

    Bytes cert(entry.certLen);
    KV_TRY(TokKeyAreaRead(fs, entry.certNumber, cert));
    CertValidity validity{};
    KV_TRY(ReadValidity(cert, &validity));
    return TokAddCertValidity(fs, entry.certNumber, validity);
}
