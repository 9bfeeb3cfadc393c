// On Windows the stretcher's format record must be the platform's
// WAVEFORMATEX field for field, so that it can be handed to the wave APIs
// as it is.
#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <mmreg.h>

#  include <cstddef>

#  include "wave_format.h"

#  define LENTAVO_SAME_FIELD(field)                                                        \
    static_assert(offsetof(lentavo::WaveFormat, field) == offsetof(WAVEFORMATEX, field) && \
                      sizeof(lentavo::WaveFormat::field) == sizeof(WAVEFORMATEX::field),   \
                  "lentavo::WaveFormat::" #field " differs from WAVEFORMATEX")
LENTAVO_SAME_FIELD(wFormatTag);
LENTAVO_SAME_FIELD(nChannels);
LENTAVO_SAME_FIELD(nSamplesPerSec);
LENTAVO_SAME_FIELD(nAvgBytesPerSec);
LENTAVO_SAME_FIELD(nBlockAlign);
LENTAVO_SAME_FIELD(wBitsPerSample);
LENTAVO_SAME_FIELD(cbSize);
#  undef LENTAVO_SAME_FIELD
static_assert(sizeof(lentavo::WaveFormat) == sizeof(WAVEFORMATEX), "lentavo::WaveFormat differs from WAVEFORMATEX");
static_assert(lentavo::kWaveFormatPcm == WAVE_FORMAT_PCM, "PCM format tag differs");
#endif
