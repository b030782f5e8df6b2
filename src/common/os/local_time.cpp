#include "common/os/local_time.h"

#include "common/os/win32.h"

bool KvShiftToLocalTime(KvDateTime& time) {
    SYSTEMTIME t = {time.year, time.month,  time.dayOfWeek, time.day,
                    time.hour, time.minute, time.second,    time.milliseconds};
    FILETIME utc;
    FILETIME local;
    if (!SystemTimeToFileTime(&t, &utc) || !FileTimeToLocalFileTime(&utc, &local) ||
        !FileTimeToSystemTime(&local, &t)) {
        return false;
    }
    time = {t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, time.microseconds};
    return true;
}
