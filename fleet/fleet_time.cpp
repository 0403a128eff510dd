// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/fleet_time.h"

#include <cstdio>

// Turns times into the history's UTC text and back, and words how old a time is. The parser walks
// its text once from the left: the two small readers share one position with it and move it only
// past what they accepted. The fields then become seconds as if they were UTC, and a zone offset
// is taken off last.
std::string iso_utc(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

namespace {

// Reads n digits at text[*pos]; false when they are not there.
bool digits(const std::string &text, size_t *pos, int n, int *value) {
    // Checking the length first keeps the loop inside the text.
    if (*pos + static_cast<size_t>(n) > text.size())
        return false;
    *value = 0;
    for (int i = 0; i < n; i++) {
        char c = text[*pos + static_cast<size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        *value = *value * 10 + (c - '0');
    }
    *pos += static_cast<size_t>(n);
    return true;
}

bool expect(const std::string &text, size_t *pos, char c) {
    if (*pos >= text.size() || text[*pos] != c)
        return false;
    ++*pos;
    return true;
}

} // namespace

std::optional<time_t> parse_iso_utc(const std::string &text) {
    struct tm tm {};
    size_t pos = 0;
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!digits(text, &pos, 4, &year) || !expect(text, &pos, '-') ||
        !digits(text, &pos, 2, &month) || !expect(text, &pos, '-') || !digits(text, &pos, 2, &day))
        return std::nullopt;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        pos++;
        if (!digits(text, &pos, 2, &hour) || !expect(text, &pos, ':') ||
            !digits(text, &pos, 2, &minute))
            return std::nullopt;
        // The comma steps over the colon before the digits are read, so "04:55:" without seconds
        // is refused, while "04:55" passes with second 0.
        if (pos < text.size() && text[pos] == ':' && (pos++, !digits(text, &pos, 2, &second)))
            return std::nullopt;
    }
    long offset = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        pos++;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos++] == '-' ? -1 : 1, oh, om;
        if (!digits(text, &pos, 2, &oh) || !expect(text, &pos, ':') ||
            !digits(text, &pos, 2, &om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = sign * (oh * 3600L + om * 60L);
    }
    if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t t = timegm(&tm);
    // timegm() rolls 31 February over into March: such a date is no date.
    struct tm back {};
    gmtime_r(&t, &back);
    if (back.tm_mday != day || back.tm_mon != month - 1)
        return std::nullopt;
    // The date check above works on the date as written; taking the offset off first could move a
    // valid date to another day. With "+01:00" the offset is 3600, so 00:30 becomes 23:30 of the
    // day before.
    return t - offset;
}

// Divisions cut off: 7199 seconds are "1 h". Days start at 48 hours, so 172799 seconds are still
// "47 h" and 172800 are "2 d".
std::string age_text(time_t then, time_t now) {
    long seconds = static_cast<long>(now - then);
    if (seconds < 0)
        return "in the future";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min";
    if (seconds < 2L * 86400)
        return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " d";
}
