// The tags of a recording (title, artist, album, date, comment, track, ...)
// and its cover art, read from the input and written into the output with
// TagLib, whatever the two formats: ID3v2 in MP3, WAV and AIFF (and RIFF
// INFO in WAV), Vorbis comments in FLAC, Ogg Vorbis and Opus, MP4 items in
// M4A.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output_format.h"

struct CoverArt {
    std::string data;  // the image file's bytes
    std::string mimeType;
    std::string description;
};

struct CarriedTags {
    std::map<std::string, std::vector<std::string>> fields;  // TITLE, ARTIST, ... as TagLib names them
    std::optional<CoverArt> cover;

    bool Empty() const { return fields.empty() && !cover; }
};

// The tags of the regular file at path; none from anything else (standard
// input, a FIFO, which reading here would consume) or from a file without
// tags TagLib reads. Never throws.
CarriedTags ReadCarriedTags(const std::string& path);

// Whether TagLib can write tags into files of format.
bool FormatHoldsTags(const OutputFormat& format);

// Writes tags into the finished file at path, of format (its name need not
// have the format's extension). Throws ToolError (subject shownName).
void WriteCarriedTags(const CarriedTags& tags, const std::string& path, const OutputFormat& format,
                      const std::string& shownName);
