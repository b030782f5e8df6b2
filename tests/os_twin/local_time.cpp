/*
 * Shifts a date and time by the local offset from UTC that is in force now, and recomputes the
 * weekday.
 */
#include "common/os/local_time.h"

#include <ctime>

bool KvShiftToLocalTime(KvDateTime& time) {
    constexpr int kTmFirstYear = 1900;
    const std::time_t now = std::time(nullptr);
    std::tm zone{};
    localtime_r(&now, &zone);

    // The whole offset goes into the seconds. One hour east, 23:30:15 gets second 3615, which
    // timegm carries to 00:30:15 on the next day.
    std::tm t = {.tm_sec = time.second + static_cast<int>(zone.tm_gmtoff),
                 .tm_min = time.minute,
                 .tm_hour = time.hour,
                 .tm_mday = time.day,
                 .tm_mon = time.month - 1,
                 .tm_year = time.year - kTmFirstYear};
    timegm(&t);  // brings the fields back into their ranges
    const auto word = [](int value) { return static_cast<u16>(value); };
    time = {word(t.tm_year + kTmFirstYear),
            word(t.tm_mon + 1),
            word(t.tm_mday),
            word(t.tm_wday),
            word(t.tm_hour),
            word(t.tm_min),
            word(t.tm_sec),
            time.milliseconds,
            time.microseconds};
    return true;
}
