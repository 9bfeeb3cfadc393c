// Writes 8 kHz mono 16-bit output through libsndfile. Nothing appears at the
// destination until Commit: the audio goes to a temporary file beside it,
// renamed into place on success and removed otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sndfile.h>

// Reads the process's umask for the modes of new output files; call once
// before starting threads.
void PrepareFileModes();

class AudioWriter {
public:
    // path "-" writes standard output. The format follows the extension
    // (WAV when it names none libsndfile writes), raw with raw set.
    AudioWriter(const std::string& path, bool raw);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // bytes holds 16-bit little-endian samples; count is even.
    void Write(const std::uint8_t* bytes, std::size_t count);
    // Finishes the file and puts it in place. Throws ToolError.
    void Commit();

private:
    void Discard();
    std::string Where() const;

    std::string path_;
    std::string tempPath_;
    SNDFILE* file_ = nullptr;
    bool toStdout_ = false;
    std::vector<std::int16_t> samples_;
};
