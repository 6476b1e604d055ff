/*
 * Checks the conversion of text to 32-bit integers and to transfer rates in bytes. Both Try
 * functions return whether the text was valid and hand the number back through a reference, which
 * the tests look at only after a success. StrToInt reports bad text by an exception instead.
 */
#include "common/TextToNumber.h"
#include "common/Errors.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct IntCase {
    const char* text;
    bool valid;
    int32_t value;
};

// Decimal text must fit the signed range, while hex may fill all 32 bits: 0XFFFFFFFF is read as
// the bit pattern of -1, and $100000000 needs a 33rd bit and fails. Blanks are accepted in front
// but not behind, and a tab is no blank.
TEST(StrToInt, AcceptsDecimalHexSignsAndLeadingBlanksOnly) {
    const IntCase cases[] = {
        {"0", true, 0},
        {"12", true, 12},
        {"-7", true, -7},
        {"+7", true, 7},
        {"  42", true, 42},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"$1F", true, 31},
        {"0x1f", true, 31},
        {"0XFFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"", false, 0},
        {" ", false, 0},
        {"42 ", false, 0},
        {"4 2", false, 0},
        {"\t42", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"$100000000", false, 0},
        {"-", false, 0},
    };
    for (const IntCase& c : cases) {
        // A value no row expects, so a success that stores nothing is noticed.
        int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(StrToInt, RaisesTheConversionMessageWithTheText) {
    try {
        StrToInt("12a");
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
    }
    EXPECT_THROW(StrToInt(""), EConvertError);
    EXPECT_EQ(StrToInt("-3"), -3);
}

// The suffix multiplies by 1024 or 1048576 in either case, so 1.5m is 1.5 * 1048576 = 1572864. A
// fraction needs digits on both sides of the point. The last two rows overflow 64 bits: one by its
// digits alone, the other only once 9000000000000 is multiplied by 1048576.
TEST(TryParseRate, TakesBytesKibAndMibAsCurlDoes) {
    const struct {
        const char* text;
        bool valid;
        int64_t bytes;
    } cases[] = {
        {"0", true, 0},
        {"500", true, 500},
        {"64k", true, 65536},
        {"64K", true, 65536},
        {"1M", true, 1048576},
        {"1.5m", true, 1572864},
        {"0.5K", true, 512},
        {"", false, 0},
        {"K", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"1.", false, 0},
        {".5", false, 0},
        {"5KB", false, 0},
        {"5G", false, 0},
        {"1,5M", false, 0},
        {"99999999999999999999", false, 0},
        {"9000000000000M", false, 0},
    };
    for (const auto& c : cases) {
        int64_t bytes = -7;
        EXPECT_EQ(TryParseRate(c.text, bytes), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
        }
    }
}

} // namespace
} // namespace qm
