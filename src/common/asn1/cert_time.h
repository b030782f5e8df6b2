// The times of a certificate.
#pragma once

#include "common/asn1/der_tree.h"
#include "common/os/local_time.h"

// 30 for a month outside 1..12.
u32 DaysInMonth(u32 year, u32 month);

// The record when it is a real time from 1900 on (a leap second included), else NULL.
const KvDateTime* KvValidateDateTime(const KvDateTime* time);
u32 KvDateTimeUtcToLocal(KvDateTime* time);

// A UTCTime or GeneralizedTime as YYYYMMDDhhmmss, without a NUL. A time that cannot be made local stays in UTC.
// The output follows common/output.h.
u32 KvCertTimeToString(const KvDerNode* time, bool toLocal, u8* out, u32* outLen);
