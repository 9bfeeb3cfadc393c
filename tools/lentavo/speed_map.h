// Speed maps: the playing speed from given input times on, as --speed-map
// FILE (lines of "TIME SPEED") and -s SPEED@TIME,... give them. Times are
// seconds ("90", "12.5") or minutes and seconds ("1:30", "1:02:03.5"), in
// input time; they must grow strictly. Before the first entry the input
// plays at the -s or -t rate given beside the map (natural speed without).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SpeedChange {
    double seconds = 0.0;  // input time the speed starts at
    double speed = 1.0;
};

using SpeedMap = std::vector<SpeedChange>;

// Whether -s's value is a map ("1.0@0,1.5@0:30") rather than one speed.
bool IsSpeedList(const std::string& text);

// The map in text; on an error, *error says what is wrong (with "line N: "
// for a file's lines) and the map is incomplete.
SpeedMap ParseSpeedMapFile(const std::string& text, std::string* error);
SpeedMap ParseSpeedList(const std::string& text, std::string* error);

// The input frame (at rate Hz) a change takes effect at: the nearest one.
std::int64_t ChangeFrame(const SpeedChange& change, int rate);

// "speeds 1 to 1.5 by the map", for the summary line; before is the speed
// before the first entry.
std::string SpeedMapSummary(const SpeedMap& map, double before);
