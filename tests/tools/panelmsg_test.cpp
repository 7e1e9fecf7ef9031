// SPDX-License-Identifier: GPL-2.0
// panelmsg and the LCD class, on the emulated I2C bus 0 with the LCD at 0x3E.

#include "tool_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace vxtest;

namespace {

// Checks the I2C frames, waits and messages of panelmsg, and those of the LCD class through the
// lcd_ops driver. Small builders compose the expected traffic: start_sequence gives the frames of
// init, and row or data gives text, joined with operator+ in sending order. The tests run a
// program on a device_bench, extract its writes with i2c_writes and compare the two lists.
// Separate tests measure the waits between frames and cover a missing bus, a refused slave address
// and a display that does not answer.
constexpr int lcd = 0x3E;
using frames = std::vector<i2c_frame>;

// An instruction travels as two bytes, 0x00 and then the instruction itself. The leading 0 sits
// where i2c_writes puts the time stamp, and the final true means the device accepted the frame.
i2c_frame instruction(uint8_t byte)
{
    return {0, lcd, 1, {0x00, byte}, true};
}

// The five frames of init. Only the first depends on the display: the one-row case expects 0x30
// there, the cases with more rows 0x38.
frames start_sequence(uint8_t function = 0x38)
{
    return {instruction(function), instruction(0x0C), instruction(0x01), instruction(0x06),
            instruction(0x02)};
}

// One cursor instruction and then one four-byte frame per character, so 20 characters give 21
// frames. Nothing is padded or cut here; the caller passes the exact 20 characters expected on the
// display.
frames row(uint8_t cursor, const std::string &twenty)
{
    frames f{instruction(cursor)};
    // The cast keeps bytes above 0x7f intact where char is signed; without it the braces would
    // reject the narrowing conversion.
    for (char c : twenty)
        f.push_back({0, lcd, 1, {0x80, 0x00, 0x40, static_cast<uint8_t>(c)}, true});
    return f;
}

// The left operand is taken by value, so appending to it leaves the caller's list unchanged.
frames operator+(frames a, const frames &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Prints one line per frame for failure messages, with the slave in decimal and the bytes in hex:
// instruction(0x38) becomes "62: 00 38".
std::string bytes_of(const frames &f)
{
    std::string s;
    for (const auto &frame : f) {
        // A space, two hex digits and the terminator need four of these bytes.
        char buf[8];
        s += "\n  " + std::to_string(frame.slave) + ":";
        for (uint8_t b : frame.bytes) {
            snprintf(buf, sizeof(buf), " %02x", b);
            s += buf;
        }
    }
    return s;
}

struct panelmsg_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out;
    // Frames expected after the start sequence, which the test puts in front itself.
    frames after_start;
};

void PrintTo(const panelmsg_case &c, std::ostream *os)
{
    *os << c.name;
}

class PanelmsgLines : public testing::TestWithParam<panelmsg_case> {};

// The start sequence is expected in every case, even without text, so the display is initialised
// before the arguments are checked.
TEST_P(PanelmsgLines, SendsStartSequenceThenPaddedRows)
{
    const auto &c = GetParam();
    device_bench bench;
    const auto r = bench.run(VX_PANELMSG, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    const frames expected = start_sequence() + c.after_start;
    const frames got = i2c_writes(r.events);
    EXPECT_EQ(got, expected) << "got" << bytes_of(got) << "\nexpected" << bytes_of(expected);
    // Fatal, because front and back below are undefined on an empty list.
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.front().name + " " + r.events.front().path, "open /dev/i2c-0");
    // The slave address is selected once for the whole run, not once per frame.
    const auto slaves = named(r.events, "i2c-slave");
    ASSERT_EQ(slaves.size(), 1u);
    EXPECT_EQ(slaves[0].args.at(0), "0x3e");
    EXPECT_EQ(r.events.back().name, "close") << "the bus file is closed at exit";
}

const std::string twenty_spaces(20, ' ');

// Rows start at cursor 0x80 and 0xC0, and each is filled to 20 characters so that old text is
// overwritten. The 25 letters A to Y are cut after T, the twentieth. An empty argument still
// counts as a line and sends 20 spaces, whereas no argument at all sends no row and exits with
// 255.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PanelmsgLines,
    testing::Values(
        panelmsg_case{"NoText", {}, 255, "Missing arguments, exiting\n", {}},
        panelmsg_case{
            "ShortTextPaddedRowOneBlank", {"OK"}, 0, "", row(0x80, "OK" + std::string(18, ' '))},
        panelmsg_case{"LongTextCutTo20",
                      {"ABCDEFGHIJKLMNOPQRSTUVWXY"},
                      0,
                      "",
                      row(0x80, "ABCDEFGHIJKLMNOPQRST")},
        panelmsg_case{"EmptyTextGivesSpaces", {""}, 0, "", row(0x80, twenty_spaces)},
        panelmsg_case{"TwoLines",
                      {"GNSS locked", "12 sats"},
                      0,
                      "",
                      row(0x80, "GNSS locked         ") + row(0xC0, "12 sats             ")},
        panelmsg_case{"ThirdArgumentIgnored",
                      {"one", "two", "three"},
                      0,
                      "",
                      row(0x80, "one" + std::string(17, ' ')) +
                          row(0xC0, "two" + std::string(17, ' '))},
        panelmsg_case{"BytesSentUnchanged",
                      {"\xdf\x7e\xff"},
                      0,
                      "",
                      row(0x80, "\xdf\x7e\xff" + std::string(17, ' '))}),
    [](const auto &info) { return info.param.name; });

// Looks up the least wait for each write by its bytes and compares it with the time until the next
// event that is not a sleep.
TEST(Panelmsg, WaitsAfterEveryFrameThatNeedsIt)
{
    device_bench bench;
    const auto r = bench.run(VX_PANELMSG, {"GNSS locked", "12 sats"});
    ASSERT_EQ(r.status, 0);
    size_t data_frames = 0;
    for (size_t i = 0; i < r.events.size(); i++) {
        const auto &ev = r.events[i];
        if (ev.name != "i2c-write")
            continue;
        // Stays 0 for instructions with no required wait, such as 0x0C or a cursor move, so the
        // check below passes for them.
        uint64_t minimum_us = 0;
        if (ev.bytes == std::vector<uint8_t>{0x00, 0x38})
            minimum_us = 4500;
        else if (ev.bytes == std::vector<uint8_t>{0x00, 0x01} ||
                 ev.bytes == std::vector<uint8_t>{0x00, 0x02})
            minimum_us = 2000;
        else if (ev.bytes.size() == 4)
            minimum_us = 250, data_frames++;
        // The minimum is in microseconds and delay_after returns nanoseconds.
        EXPECT_GE(delay_after(r.events, i), minimum_us * 1000) << ev.line;
    }
    // Two rows of 20 characters. The count ensures that the 250 microsecond check really ran for
    // each character.
    EXPECT_EQ(data_frames, 40u);
}

struct device_fault_case {
    const char *name;
    const char *absent;
    const char *fault;
    std::vector<std::string> args;
    int status;
    const char *out;
};

void PrintTo(const device_fault_case &c, std::ostream *os)
{
    *os << c.name;
}

class PanelmsgDeviceFaults : public testing::TestWithParam<device_fault_case> {};

// A device fault adds a message but leaves the exit status to the arguments: 0 with text and 255
// without.
TEST_P(PanelmsgDeviceFaults, ReportedWithoutChangingTheStatus)
{
    const auto &c = GetParam();
    device_bench bench;
    if (*c.absent)
        bench.absent(c.absent);
    if (*c.fault)
        bench.fail(c.fault);
    const auto r = bench.run(VX_PANELMSG, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Not even to the general-call address an unselected slave leaves.
    EXPECT_TRUE(i2c_writes(r.events).empty()) << "no frame after a failed init";
}

// The device message comes before the one about missing arguments, because the bus is opened
// first.
INSTANTIATE_TEST_SUITE_P(
    Devices, PanelmsgDeviceFaults,
    testing::Values(
        device_fault_case{
            "NoBusWithText", "/dev/i2c-0", "", {"OK"}, 0, "Error opening: /dev/i2c-0\n"},
        device_fault_case{"NoBusNoText",
                          "/dev/i2c-0",
                          "",
                          {},
                          255,
                          "Error opening: /dev/i2c-0\nMissing arguments, exiting\n"},
        device_fault_case{"SlaveRefused", "", "i2c-slave", {"OK"}, 0, "Error calling I2C_SLAVE\n"},
        device_fault_case{"SlaveRefusedNoText",
                          "",
                          "i2c-slave",
                          {},
                          255,
                          "Error calling I2C_SLAVE\nMissing arguments, exiting\n"}),
    [](const auto &info) { return info.param.name; });

// Each write is refused, yet the program goes on, prints nothing and exits with 0.
TEST(Panelmsg, DisplayNotAnsweringChangesNothingVisible)
{
    device_bench bench;
    bench.fail("lcd-absent");
    const auto r = bench.run(VX_PANELMSG, {"OK", "two"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const auto got = i2c_writes(r.events);
    // Five start frames, then for each row one cursor instruction and 20 characters, 47 in all.
    EXPECT_EQ(got.size(), 5u + 21u + 21u) << "every frame is still tried";
    for (const auto &frame : got)
        EXPECT_FALSE(frame.accepted);
}

// The LCD class's own operations, through the lcd_ops driver: instruction
// bytes after the start sequence and the waits that follow them.
struct lcd_op_case {
    const char *name;
    std::vector<std::string> args;  // rows, then operations
    // The first instruction of the start sequence, passed to start_sequence.
    uint8_t function;
    frames after_start;
    // Least wait after the last write, in microseconds; 0 skips the check.
    uint64_t last_delay_us;
};

void PrintTo(const lcd_op_case &c, std::ostream *os)
{
    *os << c.name;
}

class LcdOperations : public testing::TestWithParam<lcd_op_case> {};

TEST_P(LcdOperations, SendExpectedFrames)
{
    const auto &c = GetParam();
    device_bench bench;
    const auto r = bench.run(VX_LCD_OPS, c.args);
    // Stops here on a bad operation and shows the driver's stderr, since the frames would then
    // mean nothing.
    ASSERT_EQ(r.status, 0) << r.err;
    const frames expected = start_sequence(c.function) + c.after_start;
    const frames got = i2c_writes(r.events);
    EXPECT_EQ(got, expected) << "got" << bytes_of(got) << "\nexpected" << bytes_of(expected);
    if (c.last_delay_us) {
        // Finds the last write, whose wait belongs to the operation under test and not to init.
        size_t last = 0;
        for (size_t i = 0; i < r.events.size(); i++)
            if (r.events[i].name == "i2c-write")
                last = i;
        EXPECT_GE(delay_after(r.events, last), c.last_delay_us * 1000);
    }
}

// The same character frames as in row, without the cursor instruction.
frames data(const std::string &text)
{
    frames f;
    for (char c : text)
        f.push_back({0, lcd, 1, {0x80, 0x00, 0x40, static_cast<uint8_t>(c)}, true});
    return f;
}

// Rows start at 0x80, 0xC0, 0x94 and 0xD4, and the column is added. Row 5 of a two-row display is
// clamped to row 1, so column 3 gives 0xC3. Column 200 in row 1 gives 0xC0 + 200 = 0x188, of which
// 0x88 is sent. Display and entry settings persist between calls: from 0x08, cursor_on gives 0x0A,
// blink_on 0x0B and display_on 0x0F, and each later off call clears just its own bit.
INSTANTIATE_TEST_SUITE_P(
    Class, LcdOperations,
    testing::Values(
        lcd_op_case{"CursorRowClampedToLastRow",
                    {"2", "set_cursor", "3", "5"},
                    0x38,
                    {instruction(0xC3)},
                    0},
        lcd_op_case{"CursorRowEqualToCountClamped",
                    {"2", "set_cursor", "0", "2"},
                    0x38,
                    {instruction(0xC0)},
                    0},
        lcd_op_case{"CursorRowsOfFourRowDisplay",
                    {"4", "set_cursor", "0", "2", "set_cursor", "1", "3", "set_cursor", "0", "9"},
                    0x38,
                    {instruction(0x94), instruction(0xD5), instruction(0xD4)},
                    0},
        lcd_op_case{"CursorColumnNotCheckedAddressKeptTo8Bits",
                    {"2", "set_cursor", "25", "0", "set_cursor", "200", "1"},
                    0x38,
                    {instruction(0x99), instruction(0x88)},
                    0},
        lcd_op_case{"OneRowDisplay", {"1", "set_cursor", "4", "1"}, 0x30, {instruction(0x84)}, 0},
        lcd_op_case{"RowsBeyondTheOffsetTableUseItsLastRow",
                    {"6", "set_cursor", "0", "5"},
                    0x38,
                    {instruction(0xD4)},
                    0},
        lcd_op_case{
            "DisplayControlBitsAccumulate",
            {"2", "display_off", "cursor_on", "blink_on", "display_on", "cursor_off", "blink_off"},
            0x38,
            {instruction(0x08), instruction(0x0A), instruction(0x0B), instruction(0x0F),
             instruction(0x0D), instruction(0x0C)},
            0},
        lcd_op_case{
            "EntryModeBitsAccumulate",
            {"2", "entry_right_to_left", "autoscroll_on", "entry_left_to_right", "autoscroll_off"},
            0x38,
            {instruction(0x04), instruction(0x05), instruction(0x07), instruction(0x06)},
            0},
        lcd_op_case{"ScrollAndRawCommand",
                    {"2", "scroll_left", "scroll_right", "send_command", "0x42"},
                    0x38,
                    {instruction(0x18), instruction(0x1C), instruction(0x42)},
                    0},
        lcd_op_case{"ClearWaits", {"2", "clear"}, 0x38, {instruction(0x01)}, 2000},
        lcd_op_case{"HomeWaits", {"2", "home"}, 0x38, {instruction(0x02)}, 2000},
        lcd_op_case{"SendDataWaits", {"2", "send_data", "0x41"}, 0x38, data("A"), 250},
        lcd_op_case{"PrintStopsAtLength", {"2", "print", "abc", "2"}, 0x38, data("ab"), 250},
        lcd_op_case{"PrintLengthZeroSendsNothing", {"2", "print", "abc", "0"}, 0x38, {}, 0}),
    [](const auto &info) { return info.param.name; });

}  // namespace
