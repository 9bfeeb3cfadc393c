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

void ConfigureEncoder(SNDFILE* file, const SF_INFO& info)
{
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) {
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
}
