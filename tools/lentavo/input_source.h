// An input opened so that libsndfile can read it: a file as it is, standard
// input or a FIFO either streamed (WAV, which libsndfile reads front to back)
// or first spooled to an unnamed temporary file (formats it must seek in,
// such as FLAC).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

class InputSource {
public:
    // path "-" is standard input. raw: headerless PCM, always streamed.
    // Throws ToolError.
    InputSource(const std::string& path, bool raw);
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    int Fd() const { return fd_; }
    // Whether Fd() is a regular file (its size known, seeking allowed).
    bool IsFile() const { return isFile_; }
    // Up to count of the input's first bytes, for a look at its header; of
    // a stream, only the few read to tell its format.
    std::string Head(std::size_t count) const;
    // Throws ToolError if copying a stream into Fd() failed; check at its end.
    void CheckStreamCompleted() const;

private:
    struct Pump;
    void Release();

    int fd_ = -1;
    bool ownsFd_ = false;
    bool isFile_ = false;
    std::string streamHead_;      // the bytes read from a stream to tell its format
    std::shared_ptr<Pump> pump_;  // copies a peeked stream into a pipe
};
