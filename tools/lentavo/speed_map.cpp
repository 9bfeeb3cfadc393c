/*
 * Turns typed speed maps, from a file's lines or from a comma-separated list, into a vector of
 * changes whose times strictly grow. Both parsers split their text into a time and a speed and
 * pass the pair to ParseEntry, which appends it only after every check has passed. Errors travel
 * as text through *error, which is empty on success; the first one ends the parsing, with the
 * entries before it still in the map. The remaining functions place a change on an input frame and
 * word the range of speeds.
 */
#include "speed_map.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "decimal_text.h"
#include "engine_ranges.h"
#include "native_stretcher.h"

namespace {

// Far beyond any recording, and small enough that a frame count at the
// highest rate stays exact in a double.
constexpr double kLatestSeconds = 1e9;

bool AllDigits(const std::string& text)
{
    // all_of is true for an empty string, so emptiness is refused separately; the cast keeps
    // negative char values out of isdigit, where they are undefined.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Seconds below a minute as "ss" or "ss.fff", two digits before the point.
bool ParseSecondsField(const std::string& text, double* seconds)
{
    const std::string whole = text.substr(0, text.find('.'));
    // A missing fraction counts as "0", but "05." leaves an empty one, which AllDigits refuses.
    const std::string fraction = whole.size() < text.size() ? text.substr(whole.size() + 1) : std::string("0");
    if (whole.size() != 2 || !AllDigits(whole) || !AllDigits(fraction)) {
        return false;
    }
    *seconds = std::strtod(text.c_str(), nullptr);
    return *seconds < 60.0;
}

// "90", "12.5", "1:30", "1:02:03.5".
bool ParseTime(const std::string& text, double* seconds)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        // The limit below is only an upper one, so a minus sign has to be refused here.
        if (!decimal_text::IsDecimal(text.c_str()) || text[0] == '-' || text[0] == '+') {
            return false;
        }
        *seconds = std::strtod(text.c_str(), nullptr);
        return *seconds <= kLatestSeconds;
    }
    double secondsField = 0.0;
    if (!ParseSecondsField(text.substr(colon + 1), &secondsField)) {
        return false;
    }
    const std::string front = text.substr(0, colon);
    // For 1:02:03.5 the front is 1:02, so the result is (1 * 60 + 2) * 60 + 3.5 = 3723.5 s.
    // Without hours, minutes may pass 59: 90:00 is 5400 s. A third colon would stay in minutes and
    // fail AllDigits.
    const std::size_t hourColon = front.find(':');
    const std::string minutes = hourColon == std::string::npos ? front : front.substr(hourColon + 1);
    const std::string hours = hourColon == std::string::npos ? std::string("0") : front.substr(0, hourColon);
    // Minutes after hours are two digits below 60, as in 1:02:03.
    if (!AllDigits(minutes) || !AllDigits(hours) || minutes.size() > 9 || hours.size() > 9 ||
        (hourColon != std::string::npos && (minutes.size() != 2 || std::stoi(minutes) >= 60))) {
        return false;
    }
    *seconds = (std::stod(hours) * 60.0 + std::stod(minutes)) * 60.0 + secondsField;
    return *seconds <= kLatestSeconds;
}

// One entry, from its time and speed as typed; "" or what is wrong.
std::string ParseEntry(const std::string& time, const std::string& speed, SpeedMap* map)
{
    SpeedChange change;
    if (!ParseTime(time, &change.seconds)) {
        return "'" + time + "' is not a time: give seconds (such as 90 or 12.5) or minutes and seconds (1:30)";
    }
    if (!decimal_text::IsDecimal(speed.c_str())) {
        return "'" + speed + "' is not a speed: give a number written in decimal";
    }
    change.speed = std::strtod(speed.c_str(), nullptr);
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(change.speed >= lentavo::NativeStretcher::kMinSpeed && change.speed <= lentavo::NativeStretcher::kMaxSpeed)) {
        return "speed " + speed + " is outside the working range: speeds " + engine_ranges::NativeRates();
    }
    if (!map->empty() && change.seconds <= map->back().seconds) {
        return "time " + time + " does not come after the one before it: times must grow";
    }
    map->push_back(change);
    return {};
}

}  // namespace

bool IsSpeedList(const std::string& text)
{
    return text.find('@') != std::string::npos;
}

SpeedMap ParseSpeedMapFile(const std::string& text, std::string* error)
{
    SpeedMap map;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string time;
        std::string speed;
        std::string extra;
        if (!(fields >> time)) {
            continue;  // blank or a comment
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        // Reading extra must fail: a third field on the line is an error, while trailing blanks or
        // a carriage return are skipped as white space.
        if (!(fields >> speed) || (fields >> extra)) {
            *error = where + "give a time and a speed, such as 1:30 1.5";
            return map;
        }
        *error = ParseEntry(time, speed, &map);
        if (!error->empty()) {
            *error = where + *error;
            return map;
        }
    }
    if (map.empty()) {
        *error = "holds no TIME SPEED line";
    }
    return map;
}

SpeedMap ParseSpeedList(const std::string& text, std::string* error)
{
    SpeedMap map;
    std::size_t pos = 0;
    for (;;) {
        // Without another comma, end is the text's size, which marks the last entry. A trailing
        // comma leaves one more, empty entry, which is refused for lacking '@'.
        const std::size_t end = std::min(text.find(',', pos), text.size());
        const std::string entry = text.substr(pos, end - pos);
        const std::size_t at = entry.find('@');
        if (at == std::string::npos || entry.find('@', at + 1) != std::string::npos) {
            *error = "'" + entry + "' is not SPEED@TIME, such as 1.5@0:30";
            return map;
        }
        *error = ParseEntry(entry.substr(at + 1), entry.substr(0, at), &map);
        if (!error->empty() || end == text.size()) {
            return map;
        }
        pos = end + 1;
    }
}

std::int64_t ChangeFrame(const SpeedChange& change, int rate)
{
    // Halves round up: 12.5 s at 11025 Hz is 137812.5, which gives frame 137813.
    return static_cast<std::int64_t>(std::floor(change.seconds * rate + 0.5));
}

std::string SpeedMapSummary(const SpeedMap& map, double before)
{
    // Where the map starts at 0, the speed before it never plays.
    const double first = !map.empty() && map.front().seconds == 0.0 ? map.front().speed : before;
    // Starting from first counts the speed before the map: before 1 and a single 1.5@0:30 give
    // "speeds 1 to 1.5", whereas 1.5@0 gives "speed 1.5".
    double low = first;
    double high = first;
    for (const SpeedChange& change : map) {
        low = std::min(low, change.speed);
        high = std::max(high, change.speed);
    }
    char text[96];
    if (low == high) {
        std::snprintf(text, sizeof text, "speed %.6g by the map", low);
    } else {
        std::snprintf(text, sizeof text, "speeds %.6g to %.6g by the map", low, high);
    }
    return text;
}
