// libsndfile's error texts, worded for the tool's one-line messages.
#pragma once

#include <cstring>
#include <string>

// "Error : flac decoder lost sync." and "Internal error : ..." become "flac
// decoder lost sync": the tool's lines already say what failed and where.
inline std::string SndfileMessage(const char* text)
{
    std::string message = text != nullptr ? text : "";
    for (const char* prefix : {"Internal error : ", "Error : ", "Error: "}) {
        if (message.rfind(prefix, 0) == 0) {
            message.erase(0, std::strlen(prefix));
        }
    }
    while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}
