// Dates and times, and the machine's time zone.
#pragma once

#include "common/types.h"

struct KvDateTime {
    u16 year;
    u16 month;  // from 1
    u16 day;    // from 1
    u16 dayOfWeek;
    u16 hour;
    u16 minute;
    u16 second;
    u16 milliseconds;
    u16 microseconds;  // conversions leave it as it is
};

// Moves a UTC time by the offset that the time zone has now. False leaves it as it was.
bool KvShiftToLocalTime(KvDateTime& time);
