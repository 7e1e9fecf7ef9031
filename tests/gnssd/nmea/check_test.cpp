// Sentence framing check, checksum and hex digits.
#include "nmea_parser.h"
#include "nmea_test_util.h"

#include <string>
#include <vector>

namespace {

// Checks the sentence framing test, the checksum and the hex digit conversion of the NMEA library,
// mostly through tables of text and expected result. nmea_check returns 0 for an accepted sentence
// and 1 for a refused one, and its strict flag decides whether a checksum may be missing.
// Sentences with a matching checksum come from framed(), which computes the sum without the
// library. Rejections are also expected to print nothing.
const std::string gga = "$GPGGA,101530,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*4C";

struct CheckCase {
    std::string name;
    std::string text;
    int lax;     // result with strict false
    int strict;  // result with strict true
};

TEST(Check, Framing)
{
    // The two modes differ only where the star is absent. Once a star is there, both want two
    // matching hex digits, so "$*0" fails even with strict false, while "$*00" passes because the
    // XOR of no bytes is 0. At most one line end may follow, either LF or CRLF.
    const std::vector<CheckCase> cases = {
        {"gga with LF", gga + "\n", 0, 0},
        {"gga with CRLF", gga + "\r\n", 0, 0},
        {"gga without line end", gga, 0, 0},
        {"lower-case checksum", gga.substr(0, gga.size() - 2) + "4c\n", 0, 0},
        {"no checksum", "$GPGGA,1,2\r\n", 0, 1},
        {"dollar alone", "$", 0, 1},
        {"empty checksum of nothing", "$*00", 0, 0},
        {"one checksum digit", "$*0", 1, 1},
        {"star alone", "$*", 1, 1},
        {"wrong checksum", gga.substr(0, gga.size() - 2) + "4D\n", 1, 1},
        {"non-hex checksum", gga.substr(0, gga.size() - 2) + "4G\n", 1, 1},
        {"tab before star", framed("GPGGA,1\t2"), 1, 1},
        {"byte above 0x7E before star", framed("GPGGA,1\x7f"), 1, 1},
        {"byte 0x80 before star", framed("GPGGA,1\x80"), 1, 1},
        {"CR alone", gga + "\r", 1, 1},
        {"LF CR", gga + "\n\r", 1, 1},
        {"LF LF", gga + "\n\n", 1, 1},
        {"CRLF CRLF", gga + "\r\n\r\n", 1, 1},
        {"trailing space", gga + " ", 1, 1},
        {"no dollar", gga.substr(1) + "\n", 1, 1},
        {"empty text", "", 1, 1},
        {"text after line end", "$GPGGA,1\nX", 1, 1},
        {"control character without checksum", "$GPGGA,1\t2\n", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = stdout_of([&] {
            EXPECT_EQ(nmea_check(c.text.c_str(), false), c.lax);
            EXPECT_EQ(nmea_check(c.text.c_str(), true), c.strict);
        });
        EXPECT_EQ(out, "");
    }
}

TEST(Check, LengthLimitCountsLineEnd)
{
    // 1 dollar, 128 letters and CRLF make 131 characters, the longest accepted length; one more
    // letter is refused.
    std::string lax = "$" + std::string(128, 'A') + "\r\n";
    ASSERT_EQ(lax.size(), 131u);
    EXPECT_EQ(nmea_check(lax.c_str(), false), 0);
    std::string longer = "$" + std::string(129, 'A') + "\r\n";
    EXPECT_EQ(nmea_check(longer.c_str(), false), 1);

    // A correct checksum does not rescue an overlong sentence.
    std::string fits = framed(std::string(125, 'B'));
    // Here the star and two hex digits also count: 1 + 125 + 3 + 2 = 131.
    ASSERT_EQ(fits.size(), 131u);
    EXPECT_EQ(nmea_check(fits.c_str(), true), 0);
    std::string over = framed(std::string(126, 'B'));
    EXPECT_EQ(nmea_check(over.c_str(), true), 1);
}

TEST(Checksum, XorAfterOneDollarUpToStar)
{
    // Only the first dollar is skipped, so "$$A" gives 0x24 ^ 0x41 = 0x65. Without a star the line
    // end is summed too: 0x41 ^ 0x42 ^ 0x0D ^ 0x0A = 4. Bytes count as unsigned, hence 0xFF.
    const std::vector<std::pair<std::string, int>> cases = {
        {"$$A", 0x65}, {"$AB\r\n", 4},  {"$*", 0},   {"", 0},
        {"abc", 0x60}, {"$A*ZZ", 0x41}, {gga, 0x4C}, {"$\xff", 0xFF},
    };
    for (const auto &[text, sum] : cases)
        EXPECT_EQ(nmea_checksum(text.c_str()), sum) << text;
}

// Null text is refused quietly by each entry point.
TEST(NullArguments, RefusedWithoutOutput)
{
    char type[6] = "xxxxx";
    std::string out = stdout_of([&] {
        EXPECT_EQ(nmea_check(nullptr, false), 1);
        EXPECT_EQ(nmea_check(nullptr, true), 1);
        // Null gives the same 0 as empty text, so the result alone does not tell them apart.
        EXPECT_EQ(nmea_checksum(nullptr), 0);
        EXPECT_EQ(nmea_scan(nullptr, "t", type), -1);
        EXPECT_EQ(nmea_scan(gga.c_str(), nullptr), -1);
        EXPECT_EQ(nmea_sentence_id(nullptr, false), -1);
        EXPECT_EQ(nmea_sentence_id(nullptr, true), -1);
    });
    EXPECT_EQ(out, "");
    EXPECT_STREQ(type, "xxxxx");
}

TEST(HexDigit, ValuesAndRejects)
{
    // The rejected characters include the direct neighbours of each accepted range, such as '/'
    // and ':' around the digits.
    const std::vector<std::pair<char, int>> cases = {
        {'0', 0},  {'9', 9},  {'A', 10}, {'a', 10}, {'F', 15}, {'f', 15}, {'G', -1},
        {'g', -1}, {' ', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1},
    };
    for (const auto &[c, v] : cases)
        EXPECT_EQ(nmea_hex_digit(c), v) << static_cast<int>(c);
}

}  // namespace
