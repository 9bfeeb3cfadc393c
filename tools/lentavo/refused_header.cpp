/*
 * Explains a refused WAV or RF64 header by walking its chunks and reporting the first value that
 * is out of range, and recognises the start of MPEG audio. Both functions look only at the bytes
 * in head, so fields cut off by its end are skipped and the general sentence is the fallback.
 */
#include "refused_header.h"

#include <cstdint>
#include <limits>

#include "little_endian.h"

namespace {

// Does no bounds check: callers make sure that at + count is within bytes.
std::uint64_t LittleEndianAt(const std::string& bytes, std::size_t at, int count)
{
    return LittleEndian(reinterpret_cast<const unsigned char*>(bytes.data()) + at, count);
}

}  // namespace

std::string RefusedHeaderReason(const std::string& head)
{
    const std::string general = "its header gives no sample rate, channel count or length that audio can have";
    const bool riff = head.compare(0, 4, "RIFF") == 0;
    // The size test comes first because compare(8, ...) throws when head is shorter than 8 bytes.
    if (head.size() < 12 || (!riff && head.compare(0, 4, "RF64") != 0) || head.compare(8, 4, "WAVE") != 0) {
        return general;
    }
    // Chunks: a four-letter name, a 32-bit size, the body (padded to even).
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const std::string name = head.substr(at, 4);
        const std::uint64_t size = LittleEndianAt(head, at + 4, 4);
        const std::size_t body = at + 8;
        // The body opens with the 64-bit RIFF size; the data size follows at offset 8, hence 16
        // bytes needed.
        if (name == "ds64" && body + 16 <= head.size()) {
            // libsndfile counts in signed 64 bits.
            const std::uint64_t dataBytes = LittleEndianAt(head, body + 8, 8);
            if (dataBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return "its header gives " + std::to_string(dataBytes) + " bytes of audio";
            }
        }
        if (name == "fmt " && body + 8 <= head.size()) {
            const std::uint64_t channels = LittleEndianAt(head, body + 2, 2);
            const std::uint64_t rate = LittleEndianAt(head, body + 4, 4);
            // libsndfile keeps the rate in an int, so 2147483648 is the first rate too large.
            if (rate == 0 || rate > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return "its header gives a sample rate of " + std::to_string(rate) + " Hz";
            }
            if (channels == 0) {
                return "its header gives 0 channels";
            }
        }
        // What follows is audio, which must not be read as chunk names.
        if (name == "data") {
            break;
        }
        // An odd size has a pad byte: size 5 moves on by 6.
        at = body + static_cast<std::size_t>(size + (size & 1));
    }
    return general;
}

bool LooksLikeMpegAudio(const std::string& head)
{
    if (head.compare(0, 3, "ID3") == 0) {
        return true;
    }
    // Eleven set bits of frame sync, then a version and a layer that exist.
    if (head.size() < 2) {
        return false;
    }
    const auto first = static_cast<unsigned char>(head[0]);
    const auto second = static_cast<unsigned char>(head[1]);
    // FF FB passes (MPEG-1 layer III); FF F1, an ADTS AAC start, fails because its layer bits are
    // 0.
    return first == 0xFF && (second & 0xE0) == 0xE0 && (second & 0x18) != 0x08 && (second & 0x06) != 0;
}
