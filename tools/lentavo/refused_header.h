// Why libsndfile refused a header it parsed, in the user's words.
//
// libsndfile says only "SF_INFO struct incomplete" when a header gives a
// sample rate, a channel count or a length it cannot represent; for WAV and
// RF64, the header itself tells which.
#pragma once

#include <string>

// head: the file's first bytes. "its header gives a sample rate of 0 Hz",
// "... 18446744073709551614 bytes of audio", ...; a general sentence when
// head is not a WAV or RF64 header that shows the fault.
std::string RefusedHeaderReason(const std::string& head);

// Whether head starts like MPEG audio: an ID3v2 tag or a frame's sync bits.
bool LooksLikeMpegAudio(const std::string& head);
