// vx_pps receiver link: line cutting, the port's speeds and the receiver
// following them, PMTK commands on the wire, the silence watchdog, probe
// failures and remove.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stream.h"

namespace {

using namespace vxtest;
using ::testing::IsEmpty;

// The kernel's printk levels for KERN_ALERT and KERN_WARNING.
constexpr int kAlert = 1;
constexpr int kWarn = 4;
// The speed command as it goes over the wire, CR LF included. The receiver model records the
// commands it takes without that ending, so checks on commands() spell the text out.
const std::string kBaud115200 = "$PMTK251,115200*1F\r\n";
// Text only: log_times() adds the newline itself before it compares.
const char kSilenceAlert[] = "No NMEA strings received in past 5 seconds, resetting.";

// Adds two views of the simulation's records, bytes sent and log times, so that tests can check
// what an action caused and when.
class Uart : public Stream {
protected:
    // Texts of the writes from index from onwards. Tests note uart_tx().size() before an action
    // and pass it here, which leaves out the commands the probe has already sent.
    std::vector<std::string> tx_texts(size_t from = 0) const
    {
        std::vector<std::string> v;
        for (size_t i = from; i < board->uart_tx().size(); i++)
            v.push_back(board->uart_tx()[i].text());
        return v;
    }

    // Compares the whole raw message, newline included, so a longer message that merely contains
    // the text is not counted. Times are in ns, in log order.
    std::vector<int64_t> log_times(std::string_view text) const
    {
        std::vector<int64_t> t;
        for (const auto &e : sim::log())
            if (e.raw == std::string(text) + "\n")
                t.push_back(e.t_ns);
        return t;
    }

    // The UTC second of the edge at or after t, and the time just after
    // that second's sentences arrived.
    int64_t after_burst(int64_t t) { return board->next_edge(t) + 400 * sim::kNsPerMs; }
};

// ---- line cutting ----

TEST_F(Uart, SentenceSplitAnywhereGivesTheSameLine)
{
    make_quiet();
    const std::string s = vx::nmea_frame(zda(kT0));
    // The stream carries the sentence with its CR LF replaced by a single newline.
    const std::string line = s.substr(0, s.size() - 2) + "\n";
    // Both parts hold at least one byte. The last k cuts between CR and LF: the line is then
    // complete after the first part, and the lone LF that follows must not add an empty line.
    for (size_t k = 1; k < s.size(); k++) {
        SCOPED_TRACE(k);
        send(s.substr(0, k));
        send(s.substr(k));
        EXPECT_EQ(drain(), line);
        // A ZDA for kT0 leaves the time one second ahead, at kT0 + 1.
        EXPECT_EQ(sym<GpsTime>("gGPSTime").sec, kT0 + 1);
        // Cleared so that the next round passes only if its own sentence sets the time again.
        sym<GpsTime>("gGPSTime").sec = 0;
    }
}

// Input and output are std::string and not const char *, because one case carries a NUL inside the
// text.
struct CutCase {
    const char *name;
    std::string in;
    std::string out;
};
void PrintTo(const CutCase &c, std::ostream *os)
{
    *os << c.name;
}

class UartCut : public Uart, public ::testing::WithParamInterface<CutCase> {};

TEST_P(UartCut, LinesEndAtCrOrLfAndNeverComeEmpty)
{
    make_quiet();
    send(GetParam().in);
    EXPECT_EQ(drain(), GetParam().out);
}

// The most text a line keeps: what follows the 255th character is dropped up to the line's end.
const std::string k255(255, 'x');

// The long line has 302 characters before its CR; the first 255 stay, the other 47 go, and $NEXT
// must start clean. The NUL case gives its lengths, 6 and 5, since a plain literal would end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, UartCut,
    ::testing::Values(
        CutCase{"CrLfRunsAndLoneEnds", "\r\n$A\r\n\r\n$B\r$C\n$D\n\r\n\r\r\n", "$A\n$B\n$C\n$D\n"},
        CutCase{"NoEndNoLine", "$A\r\n$B", "$A\n"},
        CutCase{"NulIsACharacter", std::string("$A\0B\r\n", 6), std::string("$A\0B\n", 5)},
        CutCase{"LongLineKeepsIts255", std::string(300, 'x') + "yz\r\n$NEXT\r\n",
                k255 + "\n$NEXT\n"},
        // 256 bytes fill the work's first pass; the CR comes in the second.
        CutCase{"LineEndsOnThePassBoundary", "\n" + k255 + "\r\n$NEXT\r\n", k255 + "\n$NEXT\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One way for the port to cut up the receiver's bytes before it hands them to the driver.
struct DeliveryCase {
    const char *name;
    vx::UartDelivery delivery;
    int seeds;  // board seeds to run it with
};
void PrintTo(const DeliveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class UartDelivery : public Uart, public ::testing::WithParamInterface<DeliveryCase> {};

// However the port hands the bursts on, the stream is the receiver's
// sentences and GNSS time follows them.
TEST_P(UartDelivery, StreamIsTheSentencesSent)
{
    const DeliveryCase &c = GetParam();
    for (int seed = 1; seed <= c.seeds; seed++) {
        SCOPED_TRACE(seed);
        vx::BoardOptions opt;
        opt.seed = uint64_t(seed);
        opt.uart_delivery = c.delivery;
        // Lets go of the previous seed's board before make() builds the next one.
        board.reset();
        make(opt);
        ASSERT_EQ(load(), 0);
        board->run_for(3 * sim::kNsPerSec);

        // The pieces are joined before they are cut into lines, because a delivery may split a
        // sentence anywhere, even between CR and LF.
        std::string wire, want;
        for (const auto &w : board->uart_rx())
            wire += w.text();
        // Turns each CR LF into a newline. For "A\r\nB\r\n" end is 1, then 4, at moves to 3, then
        // 6, and want becomes "A\nB\n".
        for (size_t at = 0, end; (end = wire.find("\r\n", at)) != std::string::npos; at = end + 2)
            want += wire.substr(at, end - at) + "\n";
        // The run must stop between sentences: an unfinished one would be in wire but not in want.
        EXPECT_TRUE(wire.ends_with("\r\n"));
        EXPECT_EQ(drain(), want);
        // One past the last ZDA, as for a single sentence, so the last one received was for kT0 +
        // 3.
        EXPECT_EQ(sym<GpsTime>("gGPSTime").sec, kT0 + 4);
        // Unloaded within the loop, so that a leak is reported under the seed that caused it.
        EXPECT_EQ(board->unload(), 0);
        EXPECT_THAT(sim::leaks(), IsEmpty());
    }
}

// The chunk sizes lie at and around the 256 bytes the receive work handles in one pass. Only the
// random delivery gets many seeds; the other modes have a fixed pattern.
INSTANTIATE_TEST_SUITE_P(
    Modes, UartDelivery,
    ::testing::Values(DeliveryCase{"Sentences", {vx::UartDelivery::Sentences, {}}, 1},
                      DeliveryCase{"OneByte", {vx::UartDelivery::Chunks, {1}}, 1},
                      DeliveryCase{"PassSized", {vx::UartDelivery::Chunks, {256}}, 1},
                      DeliveryCase{"AroundAPass", {vx::UartDelivery::Chunks, {255, 257, 2}}, 1},
                      DeliveryCase{"Random", {vx::UartDelivery::Random, {}}, 20}),
    [](const auto &info) { return std::string(info.param.name); });

// The receive callback takes what fits its 8 KiB FIFO and says how much;
// once the work has drained it, the rest is taken.
TEST_F(Uart, ReceiveTakesWhatFitsItsFifo)
{
    make_quiet();
    serdev_device *sd = board->uart_port()->serdev;
    // One line of 9002 bytes, more than the FIFO holds; its CR LF is only in the part that is
    // refused at first.
    const std::string bytes = std::string(9000, 'x') + "\r\n";
    auto receive = [&](size_t from) {
        // Starts at -1, which cannot be mistaken for a count if the callback does not run.
        int n = -1;
        sim::call("tty", [&] {
            n = sd->ops->receive_buf(sd,
                                     reinterpret_cast<const unsigned char *>(bytes.data()) + from,
                                     bytes.size() - from);
        });
        return n;
    };
    ASSERT_EQ(receive(0), 8192);
    // The remaining 810 bytes. Their CR LF ends the line begun in the first call, so the stream
    // gets one line, cut to 255 characters.
    EXPECT_EQ(receive(8192), int(bytes.size()) - 8192);
    EXPECT_EQ(drain(), k255 + "\n");
}

// ---- speeds ----

struct SpeedCase {
    const char *name;
    // Empty when the board states no speed. The cases expect the probe to open at 9600 then, and
    // also for a stated speed of 0.
    std::optional<uint32_t> current_speed;
    uint32_t receiver_baud;  // the receiver's power-up speed
    bool flow;
    unsigned initial;  // the speed the probe opens at
};
void PrintTo(const SpeedCase &c, std::ostream *os)
{
    *os << c.name;
}

class UartSpeed : public Uart, public ::testing::WithParamInterface<SpeedCase> {};

// The order matters: the command has to leave at the speed the receiver still listens at, and only
// then may the port move to 115200. The speed recorded with each write shows this.
TEST_P(UartSpeed, ProbeClocksTheReceiverUpAndItFollows)
{
    const SpeedCase &c = GetParam();
    vx::BoardOptions opt;
    opt.uart_current_speed = c.current_speed;
    opt.uart_hw_flow_control = c.flow;
    opt.gnss.baud = c.receiver_baud;
    make(opt);
    ASSERT_EQ(load(), 0);

    EXPECT_GE(find("pps-uart: running @ " + std::to_string(c.initial) +
                       " baud (flow=" + (c.flow ? "1" : "0") + ")",
                   kInfo),
              0);
    // The probe sends the command twice, and both copies go out before the port changes speed.
    ASSERT_EQ(board->uart_tx().size(), 2u);
    for (const auto &w : board->uart_tx()) {
        EXPECT_EQ(w.text(), kBaud115200);
        EXPECT_EQ(w.baud, c.initial);
        EXPECT_EQ(w.flow, c.flow);
    }
    ASSERT_FALSE(board->uart_configs().empty());
    EXPECT_EQ(board->uart_configs().back().baud, 115200u);
    EXPECT_EQ(sim::serdev_baud(board->uart_port()), 115200u);
    // No warning, as the port took each speed it was asked for.
    EXPECT_THAT(texts(kWarn), IsEmpty());

    // The receiver took the first copy and talks at 115200 from then on.
    EXPECT_EQ(board->gnss().baud(), 115200u);
    // The second copy still goes out at the old speed, after the receiver has changed over, so it
    // does not count as a command.
    ASSERT_EQ(board->gnss().commands().size(), 1u);
    EXPECT_EQ(board->gnss().commands()[0].text, "$PMTK251,115200*1F");
    board->run_for(2 * sim::kNsPerSec);
    // A readable sentence shows that both ends now run at the same speed; a mismatch would garble
    // it.
    EXPECT_THAT(drain(), ::testing::HasSubstr("$GNZDA,120001.000,01,03,2026,00,00*"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UartSpeed,
    ::testing::Values(SpeedCase{"NoCurrentSpeed", std::nullopt, 9600, false, 9600},
                      SpeedCase{"CurrentSpeedZero", 0u, 9600, false, 9600},
                      SpeedCase{"CurrentSpeed4800", 4800u, 4800, false, 4800},
                      SpeedCase{"FlowControl", std::nullopt, 9600, true, 9600}),
    [](const auto &info) { return std::string(info.param.name); });

struct WarnCase {
    const char *name;
    std::optional<uint32_t> current_speed;
    // The complete list of warnings in log order, so an extra one fails the test too.
    std::vector<std::string> warnings;
};
void PrintTo(const WarnCase &c, std::ostream *os)
{
    *os << c.name;
}

class UartSpeedWarning : public Uart, public ::testing::WithParamInterface<WarnCase> {};

// A port whose clock stops at 57600 takes that speed when asked for more.
TEST_P(UartSpeedWarning, SpeedThePortDidNotTakeIsWarned)
{
    const WarnCase &c = GetParam();
    vx::BoardOptions opt;
    opt.uart_current_speed = c.current_speed;
    opt.uart_max_baud = 57600;
    make(opt);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(texts(kWarn), c.warnings);
    EXPECT_EQ(sim::serdev_baud(board->uart_port()), 57600u);
}

// With no stated speed the port opens at 9600, below its limit, and only the step to 115200 warns.
// A stated 115200 is already cut at the open, so both steps warn. The spelling tells them apart:
// "code" for the initial speed, "Code" for the running one.
INSTANTIATE_TEST_SUITE_P(Cases, UartSpeedWarning,
                         ::testing::Values(WarnCase{"Running",
                                                    std::nullopt,
                                                    {"pps-uart: set_baudrate(115200) Code: 57600"}},
                                           WarnCase{
                                               "InitialAndRunning",
                                               115200u,
                                               {"pps-uart: set_baudrate(115200) code: 57600",
                                                "pps-uart: set_baudrate(115200) Code: 57600"}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SetBaudCase {
    int speed;
    std::string sent;
    bool warns;
};

// The call tells the receiver to change but leaves the port at 115200, so the port's speed is
// checked after each case.
TEST_F(Uart, SetBaudCommandsTheReceiverOnly)
{
    make_quiet();
    // Looked up by name in the loaded module and cast, so the signature here must match the
    // module's function.
    auto set_baud = reinterpret_cast<void (*)(int)>(sim::module_symbol("vx_pps", "gps_set_baud"));
    ASSERT_TRUE(set_baud);
    // 4800 and 0 are not accepted and become 115200 with a warning, although the probe does open a
    // port at 4800.
    const SetBaudCase cases[] = {{9600, "$PMTK251,9600*17\r\n", false},
                                 {115200, kBaud115200, false},
                                 {4800, kBaud115200, true},
                                 {0, kBaud115200, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        size_t from = board->uart_tx().size();
        // The warnings are compared as a whole list, so those of the previous case must be gone.
        sim::log_clear();
        sim::call("sysfs", [&] { set_baud(c.speed); });
        EXPECT_EQ(tx_texts(from), std::vector<std::string>(2, c.sent));
        // The message ends in a carriage return, which is part of the text compared.
        EXPECT_EQ(texts(kWarn),
                  c.warns ? std::vector<std::string>{"pps-uart: Invalid Baud Rate Selection, "
                                                     "defaulting to 115200\r"}
                          : std::vector<std::string>{});
        EXPECT_EQ(sim::serdev_baud(board->uart_port()), 115200u);
        EXPECT_EQ(board->uart_tx().back().baud, 115200u);
    }
}

// ---- constellation requests ----

struct ModeCase {
    int mode;
    // Without CR LF, which the test appends.
    const char *cmd;
    // The set the receiver model must have enabled afterwards, as a union of flags.
    unsigned constellations;
};
void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << "mode " << c.mode;
}

class UartMode : public Uart, public ::testing::WithParamInterface<ModeCase> {};

// The write only records a request; the receive work sends it when the next sentences come in.
// Hence the test waits for one burst before the write, one after it for the commands, and one more
// to see that nothing is repeated.
TEST_P(UartMode, RequestGoesOutWithThePpsPrecisionOnceTheReceiverTalks)
{
    const ModeCase &c = GetParam();
    make();
    ASSERT_EQ(load(), 0);
    board->run_until(after_burst(0));
    const size_t from = board->uart_tx().size();
    ASSERT_EQ(board->sysfs_write("gpsmode", std::to_string(c.mode)), 1);
    board->run_until(after_burst(board->now()));

    const std::string cmd = std::string(c.cmd) + "\r\n";
    // Each command goes out twice, the constellation before the PPS precision.
    EXPECT_EQ(tx_texts(from),
              (std::vector<std::string>{cmd, cmd, "$PMTK256,1*2E\r\n", "$PMTK256,1*2E\r\n"}));
    // Cleared by the work that sent the request; left set, it would send the commands again with
    // the next bytes.
    EXPECT_FALSE(sym<bool>("gSetGPSMode"));
    EXPECT_EQ(board->gnss().constellations(), c.constellations);
    EXPECT_EQ(board->gnss().pps_precision(), 1);
    board->run_until(after_burst(board->now()));
    EXPECT_EQ(board->uart_tx().size(), from + 4);
}

// Judging by the sets expected, the first, second, third and fifth fields switch GPS, GLONASS,
// Galileo and BeiDou. The characters 0 and 1 differ in one bit, so the XOR checksum is 2A for an
// odd number of ones and 2B for an even number.
INSTANTIATE_TEST_SUITE_P(
    Modes, UartMode,
    ::testing::Values(ModeCase{0, "$PMTK353,1,0,0,0,0*2A", vx::kGps},
                      ModeCase{1, "$PMTK353,0,1,0,0,0*2A", vx::kGlonass},
                      ModeCase{2, "$PMTK353,1,1,0,0,0*2B", vx::kGps | vx::kGlonass},
                      ModeCase{3, "$PMTK353,1,1,1,0,0*2A", vx::kGps | vx::kGlonass | vx::kGalileo},
                      ModeCase{4, "$PMTK353,0,0,0,0,1*2A", vx::kBeidou},
                      ModeCase{5, "$PMTK353,1,0,0,0,1*2B", vx::kGps | vx::kBeidou},
                      ModeCase{6, "$PMTK353,1,0,1,0,0*2B", vx::kGps | vx::kGalileo}),
    [](const auto &info) { return "Mode" + std::to_string(info.param.mode); });

TEST_F(Uart, RequestWaitsWhileTheReceiverIsSilentAndTheLastWriteCounts)
{
    make_quiet();
    const size_t from = board->uart_tx().size();
    ASSERT_EQ(board->sysfs_write("gpsmode", "3"), 1);
    // With no bytes arriving the receive work does not run, and no ZDA has armed the watchdog, so
    // the line stays quiet.
    board->run_for(10 * sim::kNsPerSec);
    EXPECT_THAT(tx_texts(from), IsEmpty());
    ASSERT_EQ(board->sysfs_write("gpsmode", "5"), 1);
    send("\r\n");  // any byte runs the receive work
    // Only mode 5 is sent: there is one pending request, and the second write replaced mode 3.
    EXPECT_EQ(tx_texts(from),
              (std::vector<std::string>{"$PMTK353,1,0,0,0,1*2B\r\n", "$PMTK353,1,0,0,0,1*2B\r\n",
                                        "$PMTK256,1*2E\r\n", "$PMTK256,1*2E\r\n"}));
    // An out-of-range write cancels a pending request.
    ASSERT_EQ(board->sysfs_write("gpsmode", "2"), 1);
    // 7 is the first value past the last mode, 6.
    ASSERT_EQ(board->sysfs_write("gpsmode", "7"), 1);
    send("\r\n");
    EXPECT_EQ(tx_texts(from).size(), 4u);
}

// A mode that went out of range between the request and the receive work
// (a later write to gpsmode) sends no constellation line, only the
// precision command.
TEST_F(Uart, ModeOutOfRangeWhenTheWorkRunsSendsNoConstellationLine)
{
    // The variables are set directly because a write of such a mode through sysfs would cancel the
    // request, and the work would not see it.
    make_quiet();
    // The first values outside 0 to 6 on either side, a larger one, and the most negative int.
    for (int32_t mode : {7, 100, -1, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(mode);
        const size_t from = board->uart_tx().size();
        sym<int32_t>("gGPSMode") = mode;
        sym<bool>("gSetGPSMode") = true;
        send("\r\n");
        EXPECT_EQ(tx_texts(from), std::vector<std::string>(2, "$PMTK256,1*2E\r\n"));
        // The request counts as done even though no constellation was sent, so it is not tried
        // again.
        EXPECT_FALSE(sym<bool>("gSetGPSMode"));
    }
}

// ---- watchdog ----

TEST_F(Uart, SilenceAfterZdaResetsTheFixAndReclocksEveryFiveSeconds)
{
    vx::BoardOptions opt;
    opt.uart_delivery.mode = vx::UartDelivery::Sentences;  // to time the last ZDA
    make(opt);
    board->gnss().add_fault({vx::FaultKind::Silence, 10 * sim::kNsPerSec, 40 * sim::kNsPerSec, {}});
    ASSERT_EQ(load(), 0);
    board->run_until(10 * sim::kNsPerSec);
    // The fix must be there first, or the check for 0 at the end would prove nothing.
    ASSERT_EQ(sym<int32_t>("gGPSFix"), 1);
    // Kept for comparison: the watchdog drops the fix but must leave the known time and the
    // holdover count alone.
    const bool known = sym<bool>("time_known");
    const int32_t held = sym<int32_t>("holdover_time_sec");
    // The loop overwrites this on each match and so ends with the latest ZDA, from which the five
    // seconds are counted.
    int64_t last_zda = 0;
    for (const auto &w : board->uart_rx())
        if (w.text().starts_with("$GNZDA"))
            last_zda = w.t_ns;
    const size_t from = board->uart_tx().size();
    const size_t cfg_from = board->uart_configs().size();
    // Counts of missed sentences left over from before the silence.
    sym<uint32_t>("missed_inc_kount") = 1;
    sym<uint32_t>("missed_gga_kount") = 2;

    // 8 ms is two ticks of 4 ms, early enough that the first alert cannot be due yet.
    board->run_until(last_zda + 5 * sim::kNsPerSec - 8 * sim::kNsPerMs);
    EXPECT_THAT(log_times(kSilenceAlert), IsEmpty());
    // Past the third run at 15 s and well before the fourth at 20 s.
    board->run_until(last_zda + 16 * sim::kNsPerSec);

    auto alerts = log_times(kSilenceAlert);
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_TRUE(sim::log_contains(kSilenceAlert, kAlert));
    for (size_t i = 0; i < alerts.size(); i++) {
        // 1250 jiffies: the timer fires on a tick, within one of 5 s.
        EXPECT_NEAR(alerts[i] - last_zda, int64_t(5 * (i + 1)) * sim::kNsPerSec, 4 * sim::kNsPerMs);
    }
    // Each run: down to 9600, the command twice, back up to 115200.
    ASSERT_EQ(board->uart_tx().size(), from + 6);
    for (size_t i = from; i < from + 6; i++) {
        // Sent at 9600, the speed of a receiver that has fallen back to its power-up setting.
        EXPECT_EQ(board->uart_tx()[i].text(), kBaud115200);
        EXPECT_EQ(board->uart_tx()[i].baud, 9600u);
    }
    std::vector<unsigned> speeds;
    for (size_t i = cfg_from; i < board->uart_configs().size(); i++)
        speeds.push_back(board->uart_configs()[i].baud);
    EXPECT_EQ(speeds, (std::vector<unsigned>{9600, 115200, 9600, 115200, 9600, 115200}));

    EXPECT_EQ(sym<int32_t>("gGPSFix"), 0);
    EXPECT_EQ(sym<uint32_t>("gpsfix_kount"), 0u);
    EXPECT_EQ(sym<uint32_t>("missed_inc_kount"), 0u);
    EXPECT_EQ(sym<uint32_t>("missed_gga_kount"), 0u);
    EXPECT_EQ(sym<bool>("time_known"), known);
    EXPECT_EQ(sym<int32_t>("holdover_time_sec"), held);
    EXPECT_EQ(sym<int64_t>("last_gps_time"), sym<GpsTime>("gGPSTime").sec);

    // Sentences return: the count starts again from the next ZDA.
    board->run_until(45 * sim::kNsPerSec);
    EXPECT_EQ(log_times(kSilenceAlert).size(), 6u);  // 25 s of silence ran it 5 + 1 times
}

// With hardware flow control the receiver may hold the line. The port's
// transmit buffer then fills, and each write waits 50 jiffies for room
// before it gives up: a watchdog run moves its speeds two time-outs apart.
TEST_F(Uart, WriteGivesUpAfterFiftyJiffiesWhileTheReceiverHoldsTheLine)
{
    vx::BoardOptions opt;
    opt.uart_hw_flow_control = true;
    make_quiet(opt);
    sentence(zda(kT0));  // arms the watchdog
    sim::serdev_set_cts(board->uart_port(), false);
    // Two 20-byte commands a run: the 4095-byte buffer is full after 103.
    board->run_for(600 * sim::kNsPerSec);
    // 4095 is no multiple of 20: 204 whole commands make 4080 bytes, and the last write got only
    // 15 bytes in.
    ASSERT_EQ(sim::serdev_tx_pending(board->uart_port()), 4095u);
    const size_t tx_from = board->uart_tx().size();
    const size_t cfg_from = board->uart_configs().size();
    // Long enough for at least one complete run at a five-second period.
    board->run_for(11 * sim::kNsPerSec);

    const auto &cfg = board->uart_configs();
    int runs = 0;
    // Stops one short of the end because each 9600 is compared with the entry after it.
    for (size_t i = cfg_from; i + 1 < cfg.size(); i++) {
        if (cfg[i].baud != 9600)
            continue;
        ASSERT_EQ(cfg[i + 1].baud, 115200u);
        // Two writes of 50 jiffies at 4 ms each: 400 ms between the two speed changes.
        EXPECT_EQ(cfg[i + 1].t_ns - cfg[i].t_ns, int64_t{2} * 50 * (sim::kNsPerSec / 250))
            << "run " << runs;
        runs++;
    }
    // Without this the test would pass if the loop had found no run at all.
    EXPECT_GE(runs, 1);
    EXPECT_EQ(board->uart_tx().size(), tx_from);  // nothing fitted

    // The receiver lets go: the buffer drains and the next run's commands go.
    sim::serdev_set_cts(board->uart_port(), true);
    // Longer than one watchdog period, so another run falls within it.
    board->run_for(6 * sim::kNsPerSec);
    EXPECT_GT(board->uart_tx().size(), tx_from);
    EXPECT_LT(sim::serdev_tx_pending(board->uart_port()), 4095u);
}

TEST_F(Uart, NoWatchdogBeforeTheFirstZda)
{
    make_quiet();
    board->run_for(30 * sim::kNsPerSec);
    // A GGA is not enough to start the watchdog; only a ZDA arms it.
    send(vx::nmea_frame(gga(kT0)));
    board->run_for(10 * sim::kNsPerSec);
    EXPECT_THAT(log_times(kSilenceAlert), IsEmpty());
    EXPECT_EQ(board->uart_tx().size(), 2u);  // the probe's pair only
}

// A receiver that restarts at its power-up speed is garbled to the port
// until the watchdog clocks it up again.
TEST_F(Uart, WatchdogBringsBackARestartedReceiver)
{
    make();
    ASSERT_EQ(load(), 0);
    board->run_until(3200 * sim::kNsPerMs);
    board->gnss().restart();
    EXPECT_EQ(board->gnss().baud(), 9600u);
    // The last ZDA came before the restart at 3.2 s, so the watchdog is due by 8.2 s and has run
    // once by now.
    board->run_until(9 * sim::kNsPerSec);
    ASSERT_EQ(log_times(kSilenceAlert).size(), 1u);
    EXPECT_EQ(board->gnss().baud(), 115200u);
    // The probe's command and the watchdog's. The port had to go down to 9600 for the second to be
    // understood.
    ASSERT_EQ(board->gnss().commands().size(), 2u);
    EXPECT_EQ(board->gnss().commands()[1].text, "$PMTK251,115200*1F");
    // Throws away what was read so far, so that the sentence found below arrived after the
    // recovery.
    drain();
    board->run_until(12 * sim::kNsPerSec);
    EXPECT_THAT(drain(), ::testing::HasSubstr("$GNZDA,120010.000,01,03,2026,00,00*"));
    EXPECT_EQ(log_times(kSilenceAlert).size(), 1u);
}

// ---- probe and remove ----

struct ProbeFailCase {
    const char *name;
    const char *point;
    // Which call to the failing function fails, counted from 1.
    int nth;
    int rc;
    // Null when the case expects no particular message.
    const char *message;
    int level;
};
void PrintTo(const ProbeFailCase &c, std::ostream *os)
{
    *os << c.name;
}

class UartProbeFail : public Uart, public ::testing::WithParamInterface<ProbeFailCase> {};

// The driver is unbound first and the failure set up after that, so it strikes the probe of the
// second bind and not the first load.
TEST_P(UartProbeFail, ReturnsTheErrorAndLeavesNothingBehind)
{
    const ProbeFailCase &c = GetParam();
    make_quiet();
    ASSERT_EQ(driver_core(false), 0);
    sim::log_clear();
    sim::fail(c.point, c.nth);
    EXPECT_EQ(driver_core(true), c.rc);
    if (c.message) {
        EXPECT_GE(find(c.message, c.level), 0) << ::testing::PrintToString(texts());
    }
    EXPECT_FALSE(sim::bound(uart_dev()));
    EXPECT_FALSE(sim::serdev_is_open(board->uart_port()));
    TimeRec rec{};
    // After a failed probe the exports must behave as if there were no link.
    EXPECT_EQ(nowait(&rec, 0), -ENODEV);
    EXPECT_FALSE(thread_exists("nmea_timeout_mon"));

    sim::fail_clear();
    // Binding again without the failure shows that nothing left over blocks a new probe.
    ASSERT_EQ(driver_core(true), 0);
    EXPECT_TRUE(sim::serdev_is_open(board->uart_port()));
}

// The probe allocates its kfifos in the order mailbox 0, mailbox 1, receive FIFO, which is what
// the second number selects. Changing that order in the driver means changing it here.
INSTANTIATE_TEST_SUITE_P(
    Failures, UartProbeFail,
    ::testing::Values(ProbeFailCase{"State", "devm_kzalloc", 1, -ENOMEM, nullptr, 0},
                      ProbeFailCase{"Mailbox0", "kfifo_alloc", 1, -ENOMEM, nullptr, 0},
                      ProbeFailCase{"Mailbox1", "kfifo_alloc", 2, -ENOMEM, nullptr, 0},
                      ProbeFailCase{"RxFifo", "kfifo_alloc", 3, -ENOMEM, "kfifo alloc failed",
                                    kErr},
                      ProbeFailCase{"Open", "serdev_device_open", 1, -EIO,
                                    "pps-uart: serdev open code: -5", kErr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Uart, RunsWithoutAWatchdogWhenItsWorkqueueFails)
{
    make();
    ASSERT_EQ(load(), 0);
    // Unbound and bound again so that the failed allocation is the one made by the receiver link's
    // probe.
    ASSERT_EQ(driver_core(false), 0);
    sim::fail("alloc_workqueue");
    // The probe still succeeds: losing the watchdog does not cost the link.
    ASSERT_EQ(driver_core(true), 0);
    EXPECT_GE(find("nmea_receive_workq: workqueue creation failed ", kAlert), 0);
    board->gnss().add_fault({vx::FaultKind::Silence, 3 * sim::kNsPerSec, 30 * sim::kNsPerSec, {}});
    // About 17 s of this are silent, enough for three alerts if a watchdog were running.
    board->run_for(20 * sim::kNsPerSec);
    EXPECT_THAT(drain(), ::testing::HasSubstr("$GNZDA,120001.000"));
    EXPECT_THAT(log_times(kSilenceAlert), IsEmpty());
}

TEST_F(Uart, RemoveStopsTheLinkAndRebindStartsItAgain)
{
    make();
    ASSERT_EQ(load(), 0);
    board->run_for(3 * sim::kNsPerSec);  // the watchdog is armed
    ASSERT_EQ(driver_core(false), 0);
    EXPECT_FALSE(sim::serdev_is_open(board->uart_port()));
    // With the context pointer cleared, calls into the exports find no link; the take below
    // returns -ENODEV.
    EXPECT_EQ(sym<void *>("g_ctx"), nullptr);
    TimeRec rec{};
    EXPECT_EQ(nowait(&rec, 0), -ENODEV);
    const size_t from = board->uart_tx().size();
    // A speed change without a link must return quietly and send nothing, which the unchanged
    // write count confirms.
    sim::call("sysfs", [] {
        reinterpret_cast<void (*)(int)>(sim::module_symbol("vx_pps", "gps_set_baud"))(9600);
    });
    // The timer was armed at the remove, so a watchdog left running would have raised its alert
    // within the first five seconds.
    board->run_for(20 * sim::kNsPerSec);
    EXPECT_THAT(log_times(kSilenceAlert), IsEmpty());
    EXPECT_EQ(board->uart_tx().size(), from);

    // Empties the stream of sentences from before the remove, so that the ZDA found at the end
    // must come from the new link.
    drain();
    ASSERT_EQ(driver_core(true), 0);
    EXPECT_EQ(tx_texts(from), std::vector<std::string>(2, kBaud115200));
    board->run_for(2 * sim::kNsPerSec);
    EXPECT_THAT(drain(), ::testing::HasSubstr("ZDA"));
}

}  // namespace
