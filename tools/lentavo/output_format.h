// Which file format an output name asks for, by its extension.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// A PCM sample format a file can hold.
enum class SampleWidth { k16, k24, k32, kFloat };

struct OutputFormat {
    int sndfileFormat = 0;    // SF_FORMAT_* major | subtype
    bool raw = false;         // headerless PCM, written by the tool itself
    bool wav = false;         // RIFF WAVE: a streaming header on pipes, RF64 beyond 4 GiB on files
    bool aac = false;         // M4A: AAC from libavcodec in libavformat's MP4, not libsndfile
    bool streamable = false;  // libsndfile writes it front to back, never seeking back (pipes, FIFOs)
    bool pcm = false;         // holds PCM samples, whose width may be chosen (not a lossy codec)
    std::string name;         // "WAV", "FLAC", ... for messages
};

// The format for path's extension (WAV when it has none; raw whatever it
// has when raw is set). Throws ToolError naming the supported extensions for
// any other extension, or for one libsndfile here cannot write.
OutputFormat OutputFormatFor(const std::string& path, bool raw);

// Headerless little-endian PCM of width.
OutputFormat RawOutputFormat(SampleWidth width);

// ".wav .rf64 ...": every extension of the format table, in its order, for
// messages and help.
const std::string& SupportedExtensions();

// format (one that holds PCM) with samples of width. Throws ToolError when
// the container cannot hold them (FLAC and 32-bit, ...).
OutputFormat WithSampleWidth(const OutputFormat& format, SampleWidth width);

// The width of format's samples; none for a lossy codec.
std::optional<SampleWidth> SampleWidthOf(const OutputFormat& format);

// Bytes of one sample of width in a file or a headerless stream.
constexpr std::size_t BytesOf(SampleWidth width)
{
    return width == SampleWidth::k16 ? 2 : width == SampleWidth::k24 ? 3 : 4;
}

// "24-bit", "float", ... for messages and help.
std::string SampleWidthName(SampleWidth width);
