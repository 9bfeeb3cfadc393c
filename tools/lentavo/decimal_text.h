// Numbers as users type them on the command line and in the tool's files.
#pragma once

namespace decimal_text {

// A plain decimal number: digits with an optional sign, point and exponent.
// strtod alone would also take hex, "inf", "nan" and leading blanks.
bool IsDecimal(const char* text);

}  // namespace decimal_text
