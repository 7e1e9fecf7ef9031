// SPDX-License-Identifier: GPL-2.0
// boardid on the emulated I2C bus 0 (EEPROM at 0x50 to 0x57, contents in a
// file) and the emulated /dev/gpiochip0 carrying the write-protect line 28.

#include "tool_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace vxtest;

namespace {

using bytes = std::vector<uint8_t>;

// Expected outputs are compared whole, so the wording and the closing newline of these texts are
// both part of the check.
const char missing[] = "Missing arguments, exiting\nboardid 0xaddr -rw -fam data_string\n";
const char range[] = "address value out of range, must be between 0x0000 and 0x0700, exiting\n";
const char format[] = "Data format specifier invalid, must be -fa(scii) or -fm(ac), exiting\n";

// Copies by iterator range, so NUL characters inside the string are kept. The serial cases need
// this to seed a terminator, and the write test needs it to compare a frame that starts and ends
// with a zero byte.
bytes text(const std::string &s)
{
    return {s.begin(), s.end()};
}

// The write-protect line is requested first on every run, output at 1, and
// held until the process ends.
void expect_line_requested_first(const run_result &r)
{
    // An ASSERT in this helper returns from the helper alone; the calling test carries on with its
    // own checks.
    ASSERT_FALSE(r.events.empty());
    const auto requests = named(r.events, "gpio-request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/dev/gpiochip0");
    EXPECT_EQ(requests[0].args, (std::vector<std::string>{"consumer=wp_eeprom", "28:out=1"}));
    // Walks up to the first line request. What comes before it may concern the GPIO chip only,
    // such as opening it, so a bus event placed ahead of the request fails here.
    for (const auto &ev : r.events) {
        if (ev.name == "gpio-request")
            break;
        EXPECT_TRUE(ev.path == "/dev/gpiochip0") << "before the line request: " << ev.line;
    }
    // The request ends with the process, never through the program.
    EXPECT_TRUE(named(r.events, "gpio-release").empty());
    // The bus close must be the very last event. A program that closed its line descriptor would
    // also leave a gpio-release entry, because the emulator logs one from its close(); the
    // kernel's own cleanup at exit logs nothing.
    EXPECT_EQ(r.events.back().name + " " + r.events.back().path, "close /dev/i2c-0")
        << "the bus file is closed at exit";
}

// One rejected command line. The name becomes the suffix of the test name, so it must be unique in
// the table and made of letters and digits.
struct argument_case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const argument_case &c, std::ostream *os)
{
    *os << c.name;
}

class BoardidArgumentErrors : public testing::TestWithParam<argument_case> {};

// Runs the tool with a bad command line and compares the EEPROM before and after. Status 255
// separates these errors from bus failures, which end with status 0 in the transfer fault tests.
TEST_P(BoardidArgumentErrors, EndWith255AndTouchNothing)
{
    const auto &c = GetParam();
    device_bench bench;
    const auto before = bench.eeprom();
    const auto r = bench.run(VX_BOARDID, c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, c.out);
    expect_line_requested_first(r);
    EXPECT_TRUE(named(r.events, "gpio-set").empty()) << "the line stays at 1";
    EXPECT_TRUE(i2c_writes(r.events).empty());
    EXPECT_EQ(bench.eeprom(), before);
}

// Several cases fix the order of the checks. 0x0701 alone yields the range text although the
// format is absent too, and -x with -fx yields the format text, so the mode is judged later.
// 0x0701 is one above the limit, while 0x0700 passes the range check and stops at the absent
// format. 0x10200 cut to 16 bits would be 0x0200, a valid address, so that case catches a parser
// that truncates before comparing.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BoardidArgumentErrors,
    testing::Values(
        argument_case{"NoArgument", {}, missing},
        argument_case{"AddressAboveRange", {"0x0701", "-r", "-fa"}, range},
        argument_case{"AddressCheckedBeforeFormatPresence", {"0x0701"}, range},
        argument_case{"FormatAbsent", {"0x0700", "-r"}, missing},
        argument_case{"WrongFormatOnWrite", {"0x200", "-w", "-fx", "00:11:22:33:44:55"}, format},
        argument_case{"FormatCheckedBeforeMode", {"0x200", "-x", "-fx"}, format},
        argument_case{"DataAbsentOnWrite", {"0x100", "-w", "-fa"}, missing},
        argument_case{"Serial12Characters",
                      {"0x100", "-w", "-fa", "VX1234567890"},
                      "ASCII buffer length for serial number must be 13 characters, "
                      "\"VX1234567890\" entered, exiting\n"},
        argument_case{"Serial14Characters",
                      {"0x100", "-w", "-fa", "VX1234567890AB"},
                      "ASCII buffer length for serial number must be 13 characters, "
                      "\"VX1234567890AB\" entered, exiting\n"},
        // An address that is no number, or does not fit in 16 bits, is refused.
        argument_case{"AddressNotHexadecimal", {"zz", "-r", "-fa"}, range},
        argument_case{"AddressEmpty", {"", "-r", "-fa"}, range},
        argument_case{"AddressBeyond16Bits", {"0x10200", "-r", "-fa"}, range},
        argument_case{"AddressNegative", {"-1", "-r", "-fa"}, range},
        // A MAC text must give six two-digit hexadecimal fields.
        argument_case{"MacFiveFields",
                      {"0x200", "-w", "-fm", "0a:1b:2c:3d:4e"},
                      "MAC address must be six two-digit hexadecimal fields separated by "
                      "colons, \"0a:1b:2c:3d:4e\" entered, exiting\n"},
        argument_case{"MacOneDigitFields",
                      {"0x200", "-w", "-fm", "a:b:c:d:e:f"},
                      "MAC address must be six two-digit hexadecimal fields separated by "
                      "colons, \"a:b:c:d:e:f\" entered, exiting\n"},
        argument_case{"MacNotHexadecimal",
                      {"0x200", "-w", "-fm", "0a:1b:2c:3d:4e:5g"},
                      "MAC address must be six two-digit hexadecimal fields separated by "
                      "colons, \"0a:1b:2c:3d:4e:5g\" entered, exiting\n"},
        argument_case{"MacWrongSeparator",
                      {"0x200", "-w", "-fm", "0a-1b-2c-3d-4e-5f"},
                      "MAC address must be six two-digit hexadecimal fields separated by "
                      "colons, \"0a-1b-2c-3d-4e-5f\" entered, exiting\n"}),
    [](const auto &info) { return info.param.name; });

// Neither device failure stops the program: both messages appear, line first and bus second, and
// the argument check still runs and decides the status.
TEST(Boardid, MissingDevicesAreReportedBeforeArguments)
{
    device_bench bench;
    bench.absent("/dev/gpiochip0");
    bench.absent("/dev/i2c-0");
    const auto r = bench.run(VX_BOARDID, {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string("Failed requesting line wp_eeprom val=0\n"
                                 "Error opening: /dev/i2c-0\n") +
                         missing);
}

// One record and the command that reads it. The seed address is kept apart from the argument text
// so that different spellings of one address, such as 100 and 0x100, can be tried against the same
// bytes.
struct read_case {
    const char *name;
    uint16_t seed_at;
    bytes seed;
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const read_case &c, std::ostream *os)
{
    *os << c.name;
}

class BoardidReads : public testing::TestWithParam<read_case> {};

// Compares the output exactly, so a newline after the record would fail.
TEST_P(BoardidReads, PrintRecordWithoutNewline)
{
    const auto &c = GetParam();
    device_bench bench;
    bench.seed_eeprom(c.seed_at, c.seed);
    // Taken after seeding, so the later comparison shows changes made by the tool alone.
    const auto before = bench.eeprom();
    const auto r = bench.run(VX_BOARDID, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    expect_line_requested_first(r);
    EXPECT_TRUE(named(r.events, "gpio-set").empty()) << "a read never lowers the line";
    EXPECT_EQ(bench.eeprom(), before);
}

// Fourteen bytes is the length of a serial record, 13 characters and a terminator. The MAC cases
// reuse it, though a MAC read takes only the first six.
const bytes erased(14, 0xFF);

// A record counts as unassigned only when it is erased throughout: a serial with just its first
// byte at 0xFF is printed as it stands, and a MAC ending in 0xFE is printed too. An erased MAC
// gives a default that depends on the address, ending in 55 at 0x200 and in 66 at 0x210. The 17
// seeded letters without a terminator stop at N, the fourteenth. The "\xff" literal is split from
// "ABC" because A, B and C are hexadecimal digits and would join the escape.
INSTANTIATE_TEST_SUITE_P(
    Records, BoardidReads,
    testing::Values(
        read_case{"ErasedSerial", 0x100, erased, {"0x100", "-r", "-fa"}, "Unassigned"},
        read_case{"Serial",
                  0x100,
                  text(std::string("VX2026A000123") + '\0'),
                  {"0x100", "-r", "-fa"},
                  "VX2026A000123"},
        read_case{"SerialWithoutPrefix",
                  0x100,
                  text(std::string("VX2026A000123") + '\0'),
                  {"100", "-r", "-fa"},
                  "VX2026A000123"},
        read_case{"SerialFirstByteErasedOnly",
                  0x100,
                  {0xFF, 'A', 'B', 'C', 0, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'},
                  {"0x100", "-r", "-fa"},
                  "\xff"
                  "ABC"},
        read_case{"SerialUnterminatedStopsAt14",
                  0x100,
                  text("ABCDEFGHIJKLMNOPQ"),
                  {"0x100", "-r", "-fa"},
                  "ABCDEFGHIJKLMN"},
        read_case{"HighestAddress",
                  0x700,
                  text(std::string("VX2026A000999") + '\0'),
                  {"0x0700", "-r", "-fa"},
                  "VX2026A000999"},
        read_case{
            "ErasedMacAtFirstPort", 0x200, erased, {"0x200", "-r", "-fm"}, "00:11:22:33:44:55"},
        read_case{"ErasedMacElsewhere", 0x210, erased, {"0x210", "-r", "-fm"}, "00:11:22:33:44:66"},
        read_case{"MacUpperCase",
                  0x210,
                  {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f},
                  {"0x210", "-r", "-fm"},
                  "0A:1B:2C:3D:4E:5F"},
        read_case{"MacOneByteSetIsAssigned",
                  0x200,
                  {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
                  {"0x200", "-r", "-fm"},
                  "FF:FF:FF:FF:FF:FE"}),
    [](const auto &info) { return info.param.name; });

// Address 0x2A0 splits into block 2, which selects slave 0x50 + 2 = 0x52, and low byte 0xA0, which
// is sent as a one-byte write. The six MAC bytes then come in a read of their own.
TEST(Boardid, ReadSetsAddressPointerThenReadsInSeparateMessages)
{
    device_bench bench;
    const auto r = bench.run(VX_BOARDID, {"0x2A0", "-r", "-fm"});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> bus;
    // Reduces each bus event to name, slave and byte count. A read carries its count as the second
    // argument, a write is measured by its bytes, and a slave selection has no bytes and so shows
    // 0.
    for (const auto &ev : r.events)
        if (ev.name.rfind("i2c-", 0) == 0)
            bus.push_back(ev.name + " " + ev.args.at(0) + " " +
                          std::to_string(ev.name == "i2c-read" ? std::stoul(ev.args.at(1))
                                                               : ev.bytes.size()));
    EXPECT_EQ(
        bus, (std::vector<std::string>{"i2c-slave 0x52 0", "i2c-write 0x52 1", "i2c-read 0x52 6"}));
    EXPECT_EQ(i2c_writes(r.events).at(0).bytes, bytes{0xA0});
}

// Pins the full write sequence: lower the line, select the slave, send one message, wait, raise
// the line.
TEST(Boardid, MacWriteIsOneMessageInsideTheUnprotectedWindow)
{
    device_bench bench;
    const auto r = bench.run(VX_BOARDID, {"0x2A0", "-w", "-fm", "0a:1B:2c:3D:4e:5F"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    expect_line_requested_first(r);

    std::vector<std::string> order;
    size_t write_at = 0, protect_at = 0;
    // Collects the order of the steps and remembers where the write and the raising of the line
    // occurred, so their time stamps can be compared below.
    for (size_t i = 0; i < r.events.size(); i++) {
        const auto &ev = r.events[i];
        if (ev.name == "gpio-set" || ev.name == "i2c-slave" || ev.name == "i2c-write")
            order.push_back(ev.name + " " + ev.args.at(0));
        if (ev.name == "i2c-write")
            write_at = i;
        if (ev.name == "gpio-set" && ev.args.at(0) == "28=1")
            protect_at = i;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"gpio-set 28=0", "i2c-slave 0x52", "i2c-write 0x52",
                                               "gpio-set 28=1"}));
    const auto frames = i2c_writes(r.events);
    ASSERT_EQ(frames.size(), 1u);
    // The low address byte comes first, then the six fields. Mixed upper and lower case digits
    // parse to the same values.
    EXPECT_EQ(frames[0].bytes, (bytes{0xA0, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    EXPECT_EQ(frames[0].wp, 0);
    // Time stamps come from the emulator's virtual clock, which moves only when the tool sleeps. A
    // requested sleep of 5 ms thus shows as exactly 5000000 ns, whatever the load on the test
    // machine.
    EXPECT_GE(r.events[protect_at].t_ns - r.events[write_at].t_ns, 5000000u)
        << "the line is raised only after the 5 ms write cycle";

    const auto rom = bench.eeprom();
    EXPECT_EQ(bytes(rom.begin() + 0x2A0, rom.begin() + 0x2A6),
              (bytes{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
    // The byte right after the record is still erased, so the write did not run past six bytes.
    EXPECT_EQ(rom[0x2A6], 0xFF);
}

// The runs share one bench, so each read finds what the write before it stored. Text after the
// sixth MAC field is ignored, while fewer than six fields are refused in the argument tests.
TEST(Boardid, WrittenRecordsReadBack)
{
    device_bench bench;
    auto r = bench.run(VX_BOARDID, {"0x200", "-w", "-fm", "0a:1B:2c:3D:4e:5F:trailing"});
    ASSERT_EQ(r.status, 0);
    r = bench.run(VX_BOARDID, {"0x200", "-r", "-fm"});
    EXPECT_EQ(r.out, "0A:1B:2C:3D:4E:5F");

    r = bench.run(VX_BOARDID, {"0x100", "-w", "-fa", "VX2026A000123"});
    ASSERT_EQ(r.status, 0);
    const auto frames = i2c_writes(r.events);
    ASSERT_EQ(frames.size(), 1u);
    // Low address byte 0x00, 13 characters and a terminator make 15 bytes. The length is given
    // explicitly because a string built from the bare literal would end at its leading NUL.
    EXPECT_EQ(frames[0].bytes, text(std::string("\0VX2026A000123\0", 15)));
    EXPECT_EQ(frames[0].slave, 0x51);
    r = bench.run(VX_BOARDID, {"0x100", "-r", "-fa"});
    EXPECT_EQ(r.out, "VX2026A000123");
}

struct transfer_fault_case {
    const char *name;
    const char *fault;  // "no-eeprom" removes the EEPROM from the bus
    std::vector<std::string> args;
    std::string out;
};

void PrintTo(const transfer_fault_case &c, std::ostream *os)
{
    *os << c.name;
}

class BoardidTransferFaults : public testing::TestWithParam<transfer_fault_case> {};

// A bus failure leaves the exit status at 0, so the printed text is the only sign of it. The
// comparison also proves that no partial record follows the message.
TEST_P(BoardidTransferFaults, ReportedAloneWithStatus0)
{
    const auto &c = GetParam();
    device_bench bench;
    // This name is no fault known to the emulator; it is turned into a bench without the EEPROM.
    // Other names are passed on as faults.
    if (std::string(c.fault) == "no-eeprom")
        bench.without_eeprom();
    else
        bench.fail(c.fault);
    const auto r = bench.run(VX_BOARDID, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << "nothing follows the failure message";
}

// Without an EEPROM, selecting the slave still succeeds, and the failure shows at the address
// write. The eeprom-read fault returns one byte less than asked, 13 of 14 or 5 of 6, so the tool
// has to compare the count and not just look for a negative result.
INSTANTIATE_TEST_SUITE_P(
    Bus, BoardidTransferFaults,
    testing::Values(transfer_fault_case{"SlaveRefusedOnSerialRead",
                                        "i2c-slave",
                                        {"0x100", "-r", "-fa"},
                                        "Failed to set I2C device"},
                    transfer_fault_case{"SlaveRefusedOnMacRead",
                                        "i2c-slave",
                                        {"0x200", "-r", "-fm"},
                                        "Failed to set I2C device"},
                    transfer_fault_case{"NoEepromOnSerialRead",
                                        "no-eeprom",
                                        {"0x100", "-r", "-fa"},
                                        "I2C address write failed"},
                    transfer_fault_case{"ShortSerialRead",
                                        "eeprom-read",
                                        {"0x100", "-r", "-fa"},
                                        "I2C read failed"},
                    transfer_fault_case{
                        "ShortMacRead", "eeprom-read", {"0x200", "-r", "-fm"}, "I2C read failed"},
                    transfer_fault_case{"SlaveRefusedOnWrite",
                                        "i2c-slave",
                                        {"0x200", "-w", "-fm", "0a:1b:2c:3d:4e:5f"},
                                        "Failed to set I2C device"}),
    [](const auto &info) { return info.param.name; });

// The eeprom-write fault hits messages longer than one byte. The EEPROM must not stay writable
// after it, so the line goes back to 1 with no sleep in between.
TEST(Boardid, FailedWriteRaisesTheLineAtOnce)
{
    device_bench bench;
    bench.fail("eeprom-write");
    const auto r = bench.run(VX_BOARDID, {"0x200", "-w", "-fm", "0a:1b:2c:3d:4e:5f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "I2C write failed");
    const auto sets = named(r.events, "gpio-set");
    // Stops the test here unless the line was both lowered and raised, since the next check reads
    // the second entry.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].args.at(0), "28=1");
    EXPECT_TRUE(named(r.events, "sleep").empty()) << "no write-cycle wait after a failure";
}

// A refused request leaves the line at its idle level of 1. The EEPROM still acknowledges the
// message but stores nothing, so the tool sees a successful write and prints only the request
// failure.
TEST(Boardid, WithoutTheLineTheWriteMeetsAProtectedEeprom)
{
    device_bench bench;
    bench.fail("gpio-request");
    const auto before = bench.eeprom();
    const auto r = bench.run(VX_BOARDID, {"0x200", "-w", "-fm", "0a:1b:2c:3d:4e:5f"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Failed requesting line wp_eeprom val=0\n");
    EXPECT_TRUE(named(r.events, "gpio-set").empty());
    const auto frames = i2c_writes(r.events);
    ASSERT_EQ(frames.size(), 1u) << "the write is still attempted";
    EXPECT_EQ(frames[0].wp, 1);
    EXPECT_EQ(bench.eeprom(), before);
}

}  // namespace
