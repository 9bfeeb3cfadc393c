#include "sndfile_encoder.h"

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
