#include "sndfile_encoder.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool OneOf(int value, std::initializer_list<int> values)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

SF_INFO EncoderInfo(const OutputFormat& format, int rate, int channels, std::int64_t expectedBytes)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format.sndfileFormat;
    const bool fitsWav = expectedBytes >= 0 && expectedBytes <= kWavDataLimit;
    if (format.wav && !fitsWav) {
        info.format = SF_FORMAT_RF64 | (format.sndfileFormat & SF_FORMAT_SUBMASK);
    }
    return info;
}

void ConfigureEncoder(SNDFILE* file, const OutputFormat& format, const SF_INFO& info)
{
    // A WAV output opened as RF64 stays WAV while it fits; an .rf64 output
    // stays RF64.
    if (format.wav && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
}

std::string EncoderRefusal(const OutputFormat& format, int rate, int channels)
{
    const int subtype = format.sndfileFormat & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_MPEG_LAYER_III) {
        if (channels > 2) {
            return "with " + std::to_string(channels) + " channels: it holds 1 or 2; write another format";
        }
        if (!OneOf(rate, {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000})) {
            return "at " + std::to_string(rate) +
                   " Hz: it takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz; give --rate "
                   "or write another format";
        }
    }
    if (subtype == SF_FORMAT_OPUS && !OneOf(rate, {8000, 12000, 16000, 24000, 48000})) {
        return "at " + std::to_string(rate) +
               " Hz: it takes 8000, 12000, 16000, 24000 or 48000 Hz; give --rate or write another format";
    }
    return {};
}
