// Text to integer, with the rules the settings and the update list are
// written to: optional leading blanks, an optional sign, decimal digits or a
// hexadecimal number after "$" or "0x"; nothing may follow the digits.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

bool TryStrToInt(const std::string& text, int32_t& value);

// Raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(const std::string& text);

// The same rules over 64 bits, for sizes in bytes.
bool TryStrToInt64(const std::string& text, int64_t& value);
int64_t StrToInt64(const std::string& text);

// A rate as curl's --limit-rate takes it: a number of bytes a second, with
// an optional fraction and an optional K (1024) or M (1024 * 1024), in
// either letter case: "500", "64k", "1.5M". False for anything else and
// for rates beyond what 64 bits hold.
bool TryParseRate(const std::string& text, int64_t& bytesPerSecond);

// "true" or "false" in any letter case, or a number (0 false, anything else
// true); raises EConvertError "'%s' is not a valid boolean value".
bool StrToBool(const std::string& text);

} // namespace qm
