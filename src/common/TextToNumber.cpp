#include "common/TextToNumber.h"

#include "common/Errors.h"

#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace qm {

namespace {

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hexadecimal covers the full width of the type (so "$FFFFFFFF" is -1 as a
// 32-bit value); decimal must fit the signed range.
template <typename Int> bool TryParse(const std::string& text, Int& value) {
    using Unsigned = std::make_unsigned_t<Int>;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == text.size())
        return false;
    const Unsigned largest = std::numeric_limits<Unsigned>::max();
    const Unsigned limit = hex ? largest : negative ? largest / 2 + 1 : largest / 2;
    const unsigned base = hex ? 16 : 10;
    Unsigned magnitude = 0;
    for (; i < text.size(); ++i) {
        int digit = DigitValue(text[i], hex);
        if (digit < 0)
            return false;
        const Unsigned d = static_cast<Unsigned>(digit);
        if (magnitude > (limit - d) / base)
            return false;
        magnitude = static_cast<Unsigned>(magnitude * base + d);
    }
    if (negative)
        magnitude = static_cast<Unsigned>(Unsigned{0} - magnitude);
    value = static_cast<Int>(magnitude);
    return true;
}

template <typename Int> Int Convert(const std::string& text) {
    Int value = 0;
    if (!TryParse(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

} // namespace

bool TryParseRate(const std::string& text, int64_t& bytesPerSecond) {
    size_t i = 0;
    int64_t whole = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (whole > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return false;
        whole = whole * 10 + (text[i] - '0');
    }
    if (i == 0)
        return false;
    // Tenths to millionths are all a rate ever needs.
    int64_t fraction = 0, scale = 1;
    if (i < text.size() && text[i] == '.') {
        const size_t first = ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (scale < 1000000) {
                fraction = fraction * 10 + (text[i] - '0');
                scale *= 10;
            }
        if (i == first)
            return false;
    }
    int64_t unit = 1;
    if (i < text.size() && (text[i] == 'k' || text[i] == 'K'))
        unit = 1024, ++i;
    else if (i < text.size() && (text[i] == 'm' || text[i] == 'M'))
        unit = 1024 * 1024, ++i;
    if (i != text.size() || whole > std::numeric_limits<int64_t>::max() / unit - 1)
        return false;
    bytesPerSecond = whole * unit + fraction * unit / scale;
    return true;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
    return TryParse(text, value);
}

int32_t StrToInt(const std::string& text) {
    return Convert<int32_t>(text);
}

bool TryStrToInt64(const std::string& text, int64_t& value) {
    return TryParse(text, value);
}

int64_t StrToInt64(const std::string& text) {
    return Convert<int64_t>(text);
}

bool StrToBool(const std::string& text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "true")
        return true;
    if (lower == "false")
        return false;
    // A number, with blanks around it allowed; the decimal point is ".".
    size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
    if (first != std::string::npos) {
        const std::string number = text.substr(first, last - first + 1);
        std::istringstream in(number);
        in.imbue(std::locale::classic());
        double value = 0;
        if (in >> value && in.peek() == std::char_traits<char>::eof())
            return value != 0;
    }
    throw EConvertError("'" + text + "' is not a valid boolean value");
}

} // namespace qm
