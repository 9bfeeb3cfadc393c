// The one error type of the tool: a message for the user, already worded.
#pragma once

#include <stdexcept>
#include <string>

struct ToolError : std::runtime_error {
    // problem: what went wrong. subject: the file it is about, when that is
    // not the input being processed (an output, $TMPDIR, ...).
    explicit ToolError(const std::string& problem, std::string subject = {})
        : std::runtime_error(problem), subject(std::move(subject))
    {
    }
    std::string subject;
};
