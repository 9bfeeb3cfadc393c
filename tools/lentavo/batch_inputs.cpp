/*
 * Turns the command's operands into the list of batch inputs. BatchInputs keeps the operands'
 * order and hands directories to Walk when recursion is on; Walk filters and sorts the files below
 * one root and appends them. Directories are recognised by device and inode, so the output
 * directory is found however its path is spelled.
 */
#include "batch_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <cctype>
#include <string_view>
#include <system_error>

#include "output_target.h"
#include "tool_error.h"

namespace {

namespace fs = std::filesystem;

// Extensions of the formats libsndfile reads, as recordings carry them.
constexpr std::string_view kAudioExtensions[] = {"wav", "wave", "bwf",  "rf64", "w64",  "flac", "ogg",  "oga", "opus",
                                                 "mp3", "mp2",  "aiff", "aif",  "aifc", "au",   "snd",  "caf", "sf",
                                                 "voc", "w",    "sph",  "nist", "paf",  "svx",  "ircam"};

// Compares the extension without its dot and in lower case, so "talk.WAV" matches; "talk." and
// names without an extension do not.
bool IsAudioName(const fs::path& name)
{
    std::string extension = name.extension().string();
    if (extension.size() < 2) {
        return false;
    }
    extension.erase(0, 1);
    for (char& c : extension) {
        // tolower is undefined for negative values, which a plain char may hold for non-ASCII
        // bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::find(std::begin(kAudioExtensions), std::end(kAudioExtensions), extension) != std::end(kAudioExtensions);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The length check comes first because the subtraction is unsigned and would wrap.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// stat follows symbolic links, so a link to a directory counts as one.
std::optional<FileId> DirectoryAt(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

// The audio files under root, in name order.
void Walk(const std::string& root, const Options& options, std::vector<BatchInput>* inputs)
{
    const std::optional<FileId> outputDir = DirectoryAt(options.outputDir);
    std::vector<BatchInput> found;
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const fs::path name = entry.path().filename();
        const bool hidden = name.string().front() == '.';
        if (entry.is_directory()) {
            // Stops the descent into this directory only; the walk goes on with its siblings.
            if (hidden || (outputDir && DirectoryAt(entry.path().string()) == outputDir)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        // Every name ends with an empty suffix, so without the first test a run with no suffix
        // would leave out all files.
        const bool earlierOutput = !options.suffix.empty() && EndsWith(name.stem().string(), options.suffix);
        if (hidden || earlierOutput || !entry.is_regular_file() || !IsAudioName(name)) {
            continue;
        }
        // For root "music", "music/a/talk.wav" gets subdirectory "a"; a file directly in the root
        // gets ".", which is not empty.
        found.push_back({entry.path().string(), fs::relative(entry.path().parent_path(), root), false});
    }
    // Nothing has been added to inputs yet, so a walk that fails part way leaves no partial list.
    if (error) {
        throw ToolError("cannot walk the directory: " + error.message(), root);
    }
    // Directory iteration has no defined order. Only this root's files are sorted.
    std::sort(found.begin(), found.end(), [](const BatchInput& a, const BatchInput& b) { return a.path < b.path; });
    inputs->insert(inputs->end(), found.begin(), found.end());
}

}  // namespace

std::vector<BatchInput> BatchInputs(const Options& options)
{
    std::vector<BatchInput> inputs;
    for (const std::string& operand : options.inputs) {
        // A path that does not exist is no directory either, so it stays in the list as a file.
        if (!DirectoryAt(operand)) {
            inputs.push_back({operand, {}, false});
        } else if (options.recursive) {
            Walk(operand, options, &inputs);
        } else {
            inputs.push_back({operand, {}, true});
        }
    }
    return inputs;
}
