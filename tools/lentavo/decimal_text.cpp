/*
 * Tells whether a C string is, as a whole, a decimal number, scanning it once from left to right.
 */
#include "decimal_text.h"

#include <cctype>

namespace decimal_text {

bool IsDecimal(const char* text)
{
    const char* p = text;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            digits = true;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (!digits) {
        return false;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            ++p;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
        }
    }
    // Anything left over refuses the text, such as "1.5x" or a trailing blank.
    return *p == '\0';
}

}  // namespace decimal_text
