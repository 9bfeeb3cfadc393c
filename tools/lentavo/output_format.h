// Which file format an output name asks for, by its extension.
#pragma once

#include <string>

struct OutputFormat {
    int sndfileFormat = 0;    // SF_FORMAT_* major | subtype
    bool raw = false;         // headerless PCM, written by the tool itself
    bool wav = false;         // RIFF WAVE: a streaming header on pipes, RF64 beyond 4 GiB on files
    bool aac = false;         // M4A: AAC from libavcodec in libavformat's MP4, not libsndfile
    bool streamable = false;  // libsndfile writes it front to back, never seeking back (pipes, FIFOs)
    std::string name;         // "WAV", "FLAC", ... for messages
};

// The format for path's extension (WAV when it has none; raw whatever it
// has when raw is set). Throws ToolError naming the supported extensions for
// any other extension, or for one libsndfile here cannot write.
OutputFormat OutputFormatFor(const std::string& path, bool raw);

// ".wav .rf64 ...": every extension of the format table, in its order, for
// messages and help.
const std::string& SupportedExtensions();
