/*
 * Turns an output name or the raw flag into an OutputFormat, and changes or reads back the sample
 * width of one. OutputFormatFor picks a row of the extension table and asks libsndfile whether it
 * can write that row. WithSampleWidth takes such a result and replaces its subtype, and
 * SampleWidthOf maps the subtype back to a width. The two constant tables are shared by these
 * functions, so a new format or width starts as a new row.
 */
#include "output_format.h"

#include <cctype>
#include <string_view>

#include <sndfile.h>

#include "tool_error.h"

namespace {

struct Entry {
    std::string_view extension;
    int format;
    bool streamable;  // libsndfile never goes back in it (FLAC's STREAMINFO, MP3's LAME frame, AU's size)
    std::string_view name;
};

// Every output format, by extension; 16-bit PCM where the format holds PCM.
// No libsndfile format: FFmpeg's libraries write it.
constexpr int kAacFormat = 0;

// PCM rows must carry SF_FORMAT_PCM_16: OutputFormatFor sets pcm by comparing with exactly that
// subtype, and a row with another width would be refused by WithSampleWidth.
constexpr Entry kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, "WAV"},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false, "RF64"},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, false, "Wave64"},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, "FLAC"},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, "Ogg Vorbis"},
    {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, "Ogg Vorbis"},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true, "Ogg Opus"},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, "MPEG layer III"},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, "AIFF"},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, "AIFF"},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, false, "Sun AU"},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false, "CAF"},
    {"m4a", kAacFormat, false, "M4A (AAC)"},
};

std::string LowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Also rejects a dot in a directory name: in "a.b/take" the dot is at 1 and the name starts at
    // 4, so there is no extension.
    if (dot == std::string::npos || dot <= nameStart) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        // tolower is undefined for negative values, which a plain char can give for non-ASCII
        // bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

// The widths with their libsndfile subtypes.
struct Width {
    SampleWidth width;
    int subtype;
};
constexpr Width kWidths[] = {
    {SampleWidth::kFloat, SF_FORMAT_FLOAT},
    {SampleWidth::k32, SF_FORMAT_PCM_32},
    {SampleWidth::k24, SF_FORMAT_PCM_24},
    {SampleWidth::k16, SF_FORMAT_PCM_16},
};

// Asks libsndfile whether the container major takes subtype. The rate and channel count only make
// the probe complete; the answer sought is about the format.
bool Holds(int major, int subtype)
{
    SF_INFO probe{};
    probe.samplerate = 8000;
    probe.channels = 1;
    probe.format = major | subtype;
    return sf_format_check(&probe) != 0;
}

}  // namespace

OutputFormat WithSampleWidth(const OutputFormat& format, SampleWidth width)
{
    // The old subtype has to go before the new one is ORed in: PCM_16 (2) with PCM_32 (4) on top
    // would read as FLOAT (6).
    const int major = format.sndfileFormat & SF_FORMAT_TYPEMASK;
    for (const Width& w : kWidths) {
        if (w.width == width && format.pcm && Holds(major, w.subtype)) {
            OutputFormat out = format;
            out.sndfileFormat = major | w.subtype;
            return out;
        }
    }
    throw ToolError(format.name + " does not hold " + SampleWidthName(width) + " samples");
}

// Leaves pcm false, so WithSampleWidth refuses the result; another raw width needs another call
// here.
OutputFormat RawOutputFormat(SampleWidth width)
{
    OutputFormat out;
    for (const Width& w : kWidths) {
        if (w.width == width) {
            // Fixes the byte order whatever the host. The endian bits lie outside
            // SF_FORMAT_SUBMASK, so SampleWidthOf still finds the width.
            out.sndfileFormat = SF_FORMAT_RAW | w.subtype | SF_ENDIAN_LITTLE;
        }
    }
    out.raw = true;
    out.streamable = true;
    out.name = "raw PCM";
    return out;
}

std::optional<SampleWidth> SampleWidthOf(const OutputFormat& format)
{
    const int subtype = format.sndfileFormat & SF_FORMAT_SUBMASK;
    for (const Width& w : kWidths) {
        if ((format.pcm || format.raw) && w.subtype == subtype) {
            return w.width;
        }
    }
    return std::nullopt;
}

std::string SampleWidthName(SampleWidth width)
{
    switch (width) {
    case SampleWidth::k16:
        return "16-bit";
    case SampleWidth::k24:
        return "24-bit";
    case SampleWidth::k32:
        return "32-bit";
    case SampleWidth::kFloat:
        break;
    }
    return "float";
}

const std::string& SupportedExtensions()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string list = [] {
        std::string joined;
        for (const Entry& e : kFormats) {
            joined += (joined.empty() ? "." : " .") + std::string(e.extension);
        }
        return joined;
    }();
    return list;
}

OutputFormat OutputFormatFor(const std::string& path, bool raw)
{
    OutputFormat out;
    if (raw) {
        return RawOutputFormat(SampleWidth::k16);
    }
    const std::string ext = path == "-" ? std::string() : LowerExtension(path);
    // Views ext rather than copying it, so ext must outlive the loop.
    const std::string_view wanted = ext.empty() ? std::string_view("wav") : std::string_view(ext);
    for (const Entry& e : kFormats) {
        if (e.extension != wanted) {
            continue;
        }
        // Has to precede the libsndfile check, which knows no format 0 and would refuse it. pcm
        // and streamable stay false.
        if (e.format == kAacFormat) {
            out.aac = true;
            out.name = e.name;
            return out;
        }
        SF_INFO probe{};
        probe.samplerate = 8000;
        probe.channels = 1;
        probe.format = e.format;
        // Some codecs depend on how libsndfile was built, so a known extension can still fail
        // here.
        if (sf_format_check(&probe) == 0) {
            throw ToolError("this libsndfile cannot write " + std::string(e.name) + " (." + ext + "); use one of " +
                                SupportedExtensions() + " it supports",
                            path);
        }
        out.sndfileFormat = e.format;
        out.wav = (e.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
        out.streamable = e.streamable;
        out.pcm = (e.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        out.name = e.name;
        return out;
    }
    // Only reached without raw, which returned at the top.
    if (ext == "raw" || ext == "pcm") {
        throw ToolError("headerless output needs --raw (which also reads the input as headerless)", path);
    }
    throw ToolError(
        "unknown output format '." + ext + "'; use one of " + SupportedExtensions() + " (or --raw for headerless PCM)",
        path);
}
