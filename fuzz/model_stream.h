// The byte-at-a-time model behind a small interface, compiled in its own file
// so that the fuzzer's coverage instrumentation stays on the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace reference {
class Stretcher;
}

class ModelStream {
public:
    ModelStream();
    ~ModelStream();
    void SetAdvance(std::int64_t advance);
    std::vector<std::uint8_t> Calc(const std::uint8_t* src, std::int64_t bytes);
    std::int64_t Fill() const;
    bool Primed() const;

private:
    std::unique_ptr<reference::Stretcher> model_;
};
