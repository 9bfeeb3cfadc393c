// How the tool opens a libsndfile encoder for an output format.
//
// WAV's sizes are 32 bits, so WAV holds at most 4 GiB of audio. An output
// known to fit is written as plain WAV (the 44-byte header every reader
// takes). One that may not fit (longer, or of unknown length) is opened as
// RF64 with libsndfile's automatic downgrade: it stays a WAV file (with an
// extensible format header) while it fits and becomes RF64 when it outgrows
// WAV.
#pragma once

#include <cstdint>
#include <string>

#include <sndfile.h>

#include "options.h"
#include "output_format.h"

// The most audio data a plain WAV file is written with.
constexpr std::int64_t kWavDataLimit = 0xFFFFFFFFll - 4096;

// expectedBytes: an upper bound on the audio data to come, or -1 if unknown.
SF_INFO EncoderInfo(const OutputFormat& format, int rate, int channels, std::int64_t expectedBytes);

// Why the encoder for format cannot take rate and channels ("at 44100 Hz:
// it takes 8000, ..."), empty when it can: libsndfile's own words for these
// are "Format not recognised" and the like.
std::string EncoderRefusal(const OutputFormat& format, int rate, int channels);

// The rate nearest to rate that format's encoder takes: 48000 Hz for Opus,
// the nearest MPEG rate for MP3 (the higher of two as near); rate itself
// when it is taken, and for every other format.
int RateTheEncoderTakes(const OutputFormat& format, int rate);

// What the encoder is told besides the format.
struct EncoderSettings {
    EncoderChoice choice;  // as the user gave it
    int inputKbps = 0;     // the input's own bit rate, when it was lossy; else 0
};

// Why choice does not go with format ("--bitrate goes with MP3, ..."), empty
// when it does.
std::string EncoderChoiceRefusal(const EncoderChoice& choice, const OutputFormat& format);

// Commands sent after opening and before writing any audio (info as
// EncoderInfo gave it for format): the RF64 downgrade, and the bit rate,
// quality or compression. By default a lossy output keeps a lossy input's
// bit rate; MP3 and Opus from lossless input get a rate that suits speech.
// False when libsndfile refuses a setting.
bool ConfigureEncoder(SNDFILE* file, const OutputFormat& format, const SF_INFO& info,
                      const EncoderSettings& settings = {});
