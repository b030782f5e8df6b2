/*
 * Checks calendar times and turns the times of a certificate into plain digits. KvCertTimeToString
 * has ReadDigits bring both ASN.1 forms into one layout, lets MakeLocal shift it in place if asked
 * to, and copies it out. MakeLocal goes through KvDateTimeUtcToLocal, which checks the record
 * before it converts it.
 */
#include "common/asn1/cert_time.h"

#include <algorithm>
#include <optional>

#include "common/asn1/certificate.h"
#include "common/byte_cursor.h"
#include "common/output.h"
#include "common/text.h"

namespace {

constexpr u16 kFirstYear = 1900;
constexpr u32 kUtcTimeLength = 12;
constexpr u32 kUtcTimeLengthWithoutSeconds = 10;

using Digits = std::array<u8, kCertTimeLength>;

std::optional<Digits> ReadDigits(const KvDerNode& time) {
    // Only times in UTC are taken; one with an offset such as +0100 is refused.
    if (time.value.empty() || time.value.back() != 'Z') return std::nullopt;
    const ByteSpan text = time.value.first(time.value.size() - 1);
    Digits digits;
    // Seconds that a short UTCTime leaves out stay 00: "4912312359Z" becomes 20491231235900.
    digits.fill('0');
    ByteWriter writer(digits);
    if (time.tag == kDerUtcTime && (text.size() == kUtcTimeLength || text.size() == kUtcTimeLengthWithoutSeconds)) {
        // Two-digit years up to 49 belong to 20xx and those from 50 to 19xx, so the first digit
        // decides.
        writer.Put(TextBytes(text[0] < '5' ? "20" : "19"));
    } else if (time.tag != kDerGeneralizedTime || text.size() != kCertTimeLength) {
        return std::nullopt;
    }
    writer.Put(text);
    if (!std::ranges::all_of(digits, [](u8 c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return digits;
}

void MakeLocal(Digits& digits) {
    ByteReader reader(digits);
    const auto take = [&reader](size_t count) {
        u16 number = 0;
        for (const u8 digit : reader.Take(count)) number = static_cast<u16>(10 * number + digit - '0');
        return number;
    };
    // Initializers in braces run from left to right, which is what makes each call take the right
    // digits.
    KvDateTime t = {
        .year = take(4), .month = take(2), .day = take(2), .hour = take(2), .minute = take(2), .second = take(2)};
    // The "no expiry" of RFC 5280 is the last second of 9999: east of Greenwich its year would not fit.
    char text[kCertTimeLength + 1];
    // The text is made apart, so a failure leaves the digits in UTC. A date such as 30 February
    // fails the check and stays as it was, too.
    if (KvDateTimeUtcToLocal(&t) == 0 && KvSnPrintfA(text, sizeof(text), "%04u%02u%02u%02u%02u%02u", t.year, t.month,
                                                     t.day, t.hour, t.minute, t.second)) {
        std::copy_n(text, digits.size(), digits.begin());
    }
}

}  // namespace

u32 DaysInMonth(u32 year, u32 month) {
    constexpr std::array<u8, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 0 || month > kDays.size()) return 30;
    // 2000 is a leap year, 1900 is not.
    const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leapYear ? 1U : 0U);
}

const KvDateTime* KvValidateDateTime(const KvDateTime* time) {
    if (!time || time->year < kFirstYear || time->month < 1 || time->month > 12) return nullptr;
    // The month has been checked above, so DaysInMonth does not fall back to 30 here. The day of
    // the week is checked for its range only, not against the date.
    const bool valid = time->day >= 1 && time->day <= DaysInMonth(time->year, time->month) && time->dayOfWeek < 7 &&
                       time->hour < 24 && time->minute < 60 && time->second <= 60 && time->milliseconds < 1000 &&
                       time->microseconds < 1000;
    return valid ? time : nullptr;
}

u32 KvDateTimeUtcToLocal(KvDateTime* time) {
    if (!KvValidateDateTime(time)) return KV_E_INVALID_PARAM;
    return KvShiftToLocalTime(*time) ? 0 : KV_E_BAD_DATA;
}

u32 KvCertTimeToString(const KvDerNode* time, bool toLocal, u8* out, u32* outLen) {
    if (!time || !outLen) return KV_E_INVALID_PARAM;
    std::optional<Digits> digits = ReadDigits(*time);
    if (!digits) return KV_E_BAD_DATA;
    if (toLocal) MakeLocal(*digits);
    return KvGetBytesOut(*digits, out, outLen);
}
