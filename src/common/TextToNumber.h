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

// "true" or "false" in any letter case, or a number (0 false, anything else
// true); raises EConvertError "'%s' is not a valid boolean value".
bool StrToBool(const std::string& text);

} // namespace qm
