#include "sndfile_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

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

std::string EncoderChoiceRefusal(const EncoderChoice& choice, const OutputFormat& format)
{
    const int subtype = format.sndfileFormat & SF_FORMAT_SUBMASK;
    const bool lossy = subtype == SF_FORMAT_MPEG_LAYER_III || subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS;
    const bool flac = (format.sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && !format.raw;
    const char* lossyOption = choice.bitrateKbps != 0 ? "--bitrate" : choice.quality >= 0 ? "--quality" : nullptr;
    if (choice.bitrateKbps != 0 && format.aac) {
        return {};
    }
    if (lossyOption != nullptr && !lossy) {
        return std::string(lossyOption) + " goes with MP3, Ogg Vorbis and Ogg Opus output" +
               (choice.bitrateKbps != 0 ? " (and M4A)" : "") + ", not " + format.name;
    }
    if (choice.compression >= 0 && !flac) {
        return "--compression goes with FLAC output, not " + format.name;
    }
    return {};
}

namespace {

// libsndfile's "compression level" for LAME at a constant kbps: it picks
// max - level * (max - min) kbps, truncated, from the range the sample rate's
// MPEG version has (LAME then takes the nearest rate it has).
double MpegLevelFor(int kbps, int rate)
{
    const double max = rate >= 32000 ? 320 : rate >= 16000 ? 160 : 64;
    const double min = rate >= 32000 ? 32 : 8;
    return std::clamp((max - kbps - 0.5) / (max - min), 0.0, 1.0);
}

// libsndfile sets Opus to (1 - level) * 250 + 6 kbps per channel.
double OpusLevelFor(int kbps, int channels)
{
    return std::clamp(1.0 - (1000.0 * kbps / channels - 6000.0) / 250000.0, 0.0, 1.0);
}

// Vorbis has no bit rate of its own, only a quality: the one whose nominal
// rate (libvorbis's, for 44.1 kHz stereo, per channel here) is nearest.
double VorbisLevelFor(int kbps, int channels)
{
    static const double kNominalKbps[] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500};  // q0 to q10
    const double stereoKbps = 2.0 * kbps / channels;
    double quality = 10;
    for (int q = 0; q < 10; ++q) {
        if (stereoKbps <= kNominalKbps[q + 1]) {
            const double part = (stereoKbps - kNominalKbps[q]) / (kNominalKbps[q + 1] - kNominalKbps[q]);
            quality = q + std::clamp(part, 0.0, 1.0);
            break;
        }
    }
    return 1.0 - quality / 10.0;
}

bool SetLevel(SNDFILE* file, double level)
{
    return sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

bool SetBitrateMode(SNDFILE* file, int mode)
{
    return sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode) == SF_TRUE;
}

}  // namespace

bool ConfigureEncoder(SNDFILE* file, const OutputFormat& format, const SF_INFO& info, const EncoderSettings& settings)
{
    // A WAV output opened as RF64 stays WAV while it fits; an .rf64 output
    // stays RF64.
    if (format.wav && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    const EncoderChoice& choice = settings.choice;
    const int subtype = format.sndfileFormat & SF_FORMAT_SUBMASK;
    const double qualityLevel = 1.0 - choice.quality / 10.0;  // quality 10 is level 0
    const int kbps = choice.bitrateKbps != 0 ? choice.bitrateKbps : settings.inputKbps;
    if ((format.sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        return choice.compression < 0 || SetLevel(file, choice.compression / 8.0);
    }
    if (subtype == SF_FORMAT_MPEG_LAYER_III) {
        // The level first: libsndfile reads it again for the mode, and
        // refuses a mode while no level is set.
        if (choice.quality >= 0) {
            return SetLevel(file, qualityLevel) && SetBitrateMode(file, SF_BITRATE_MODE_VARIABLE);
        }
        // Speech from a lossless source: 48 kbps a channel, 64 at least.
        const int wanted = kbps != 0 ? kbps : std::max(64, 48 * info.channels);
        return SetLevel(file, MpegLevelFor(wanted, info.samplerate)) && SetBitrateMode(file, SF_BITRATE_MODE_CONSTANT);
    }
    if (subtype == SF_FORMAT_OPUS) {
        const int wanted = kbps != 0 ? kbps : 24 * info.channels;
        return SetLevel(file, choice.quality >= 0 ? qualityLevel : OpusLevelFor(wanted, info.channels));
    }
    if (subtype == SF_FORMAT_VORBIS && (choice.quality >= 0 || kbps != 0)) {
        return SetLevel(file, choice.quality >= 0 ? qualityLevel : VorbisLevelFor(kbps, info.channels));
    }
    return true;
}

namespace {

constexpr int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kOpusRates[] = {8000, 12000, 16000, 24000, 48000};

template <std::size_t N>
bool Takes(const int (&rates)[N], int rate)
{
    return std::find(std::begin(rates), std::end(rates), rate) != std::end(rates);
}

}  // namespace

int RateTheEncoderTakes(const OutputFormat& format, int rate)
{
    const int subtype = format.sndfileFormat & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_OPUS) {
        // Opus works at 48 kHz inside; its other rates are decimations of it.
        return Takes(kOpusRates, rate) ? rate : 48000;
    }
    if (subtype == SF_FORMAT_MPEG_LAYER_III) {
        int nearest = kMpegRates[0];
        for (const int r : kMpegRates) {
            nearest = std::abs(r - rate) <= std::abs(nearest - rate) ? r : nearest;
        }
        return nearest;
    }
    return rate;
}

std::string EncoderRefusal(const OutputFormat& format, int rate, int channels)
{
    const int subtype = format.sndfileFormat & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_MPEG_LAYER_III) {
        if (channels > 2) {
            return "with " + std::to_string(channels) + " channels: it holds 1 or 2; write another format";
        }
        if (!Takes(kMpegRates, rate)) {
            return "at " + std::to_string(rate) +
                   " Hz: it takes 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz; give --rate "
                   "or write another format";
        }
    }
    if (subtype == SF_FORMAT_OPUS && !Takes(kOpusRates, rate)) {
        return "at " + std::to_string(rate) +
               " Hz: it takes 8000, 12000, 16000, 24000 or 48000 Hz; give --rate or write another format";
    }
    return {};
}
