// The receiver on the UART as a serdev client sees it: speed changes by
// PMTK251, garbled bytes at mismatched speeds, sentence timing after edges.
#include <gtest/gtest.h>

#include "board.h"

namespace vx {
namespace {

// Loads the client module on a simulated board and compares what the client got with what the
// receiver model sent and when. start() builds the board and then loads the module, whose probe
// sends the speed commands; stop() unloads the module while the board still exists, checks for
// leaks and then drops the board. received() and calls() read the module's own variables by
// symbol, so they need the module loaded.
struct Uart : ::testing::Test {
    void SetUp() override
    {
        // A rule broken inside the emulated kernel fails the running test, even when no
        // expectation looks at it.
        sim::on_violation([](const std::string &v) { ADD_FAILURE() << v; });
    }
    void TearDown() override { stop(); }
    void stop()
    {
        // Tests that loop over cases call stop() themselves, so TearDown may find no board left.
        if (board) {
            EXPECT_EQ(sim::rmmod("uart_client"), 0);
            EXPECT_TRUE(sim::leaks().empty());
        }
        board.reset();
    }
    Board &start(const BoardOptions &opt)
    {
        board = std::make_unique<Board>(opt);
        EXPECT_EQ(sim::insmod(sim::module_path("uart_client")), 0);
        return *board;
    }
    std::string received() const
    {
        auto *buf = static_cast<const char *>(sim::module_symbol("uart_client", "uart_client_rx"));
        auto *len =
            static_cast<const size_t *>(sim::module_symbol("uart_client", "uart_client_rx_len"));
        // The placeholder cannot match real traffic, so an unloaded client shows up as a failed
        // comparison.
        return buf && len ? std::string(buf, *len) : "<no client>";
    }
    size_t calls() const
    {
        auto *n =
            static_cast<const size_t *>(sim::module_symbol("uart_client", "uart_client_calls"));
        return n ? *n : 0;
    }
    std::unique_ptr<Board> board;
};

TEST_F(Uart, ReceiverFollowsSpeedCommandsSentAtItsOwnSpeed)
{
    struct Case {
        std::optional<uint32_t> current_speed;
        unsigned sent_at;
        unsigned rx_baud;
    } cases[] = {
        {std::nullopt, 9600, 115200},
        {9600, 9600, 115200},
        {4800, 4800, 9600},  // the receiver never understands the command
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.sent_at);
        BoardOptions opt;
        opt.uart_current_speed = c.current_speed;
        Board &b = start(opt);
        // No simulated time has been run yet: both writes are made during the module's probe.
        ASSERT_EQ(b.uart_tx().size(), 2u);
        for (const UartWrite &w : b.uart_tx()) {
            EXPECT_EQ(w.text(), "$PMTK251,115200*1F\r\n");
            EXPECT_EQ(w.baud, c.sent_at);
        }
        ASSERT_FALSE(b.uart_configs().empty());
        // The client moves the port to 115200 whether or not the receiver understood it.
        EXPECT_EQ(b.uart_configs().back().baud, 115200u);
        EXPECT_EQ(b.gnss().baud(), c.rx_baud);

        b.run_for(sec(4));
        ASSERT_GE(b.uart_rx().size(), 4u);
        std::string all;
        for (const UartWrite &r : b.uart_rx()) {
            EXPECT_EQ(r.baud, 115200u);
            all += r.text();
        }
        EXPECT_EQ(received(), all);
        // A receiver left at 9600 is garbled on a 115200 port, so no readable ZDA may turn up.
        bool clean = c.rx_baud == 115200;
        EXPECT_EQ(all.find("ZDA,") != std::string::npos, clean);
        stop();
    }
}

// Each sentence arrives when its last byte has crossed the wire at 115200
// baud, starting the receiver's output delay after the edge; the ZDA names
// the second of that edge.
TEST_F(Uart, SentencesFollowTheEdgeAtTheLineSpeed)
{
    BoardOptions opt;
    opt.gnss.pps_jitter_ns = 0;
    opt.gnss.talker = "GP";
    opt.uart_delivery.mode = UartDelivery::Sentences;
    Board &b = start(opt);
    b.run_until(b.next_edge(0) + ms(900));  // the first burst is in
    b.clear_records();
    // Taken after the records are cleared, so the log will hold just the burst of this edge.
    int64_t s = b.gnss().next_edge_second(b.now());
    int64_t edge = b.gnss().edge_time(s);
    // One millisecond short of the next edge, so that no second burst starts.
    b.run_until(edge + ms(999));

    std::vector<std::string> burst = b.gnss().burst(s, edge);
    ASSERT_EQ(b.uart_rx().size(), burst.size());
    size_t bytes = 0;
    for (size_t i = 0; i < burst.size(); i++) {
        bytes += burst[i].size();
        EXPECT_EQ(b.uart_rx()[i].text(), burst[i]);
        // Bytes are summed over the burst because sentences go back to back, at 10 bits a byte: 72
        // bytes end 6.25 ms after the first one starts.
        EXPECT_EQ(b.uart_rx()[i].t_ns,
                  edge + opt.gnss.nmea_delay_ns + int64_t(bytes) * 10 * kNsPerSec / 115200);
    }
    CivilTime c = civil_from_unix(s);
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d%02d%02d.000", c.hour, c.minute, c.second);
    // 17 characters are the 7 of "$GPZDA," and the 10 of hhmmss.000.
    EXPECT_EQ(burst.back().substr(0, 17), std::string("$GPZDA,") + hms);
}

// A UART hands a burst on in pieces, each when its last byte is in: by
// default cut at points drawn from the board's seed, otherwise per sentence
// or in given sizes. The client's callback sees every piece once, in order.
TEST_F(Uart, BurstsReachTheClientInPiecesEachWhenItsLastByteIsIn)
{
    struct Case {
        const char *name;
        UartDelivery::Mode mode;
        // Piece sizes for Chunks mode, used in a cycle that starts again with each burst.
        std::vector<size_t> chunks;
        uint64_t seed;
    } cases[] = {
        {"random", UartDelivery::Random, {}, 1},
        {"random, same seed", UartDelivery::Random, {}, 1},
        {"random, other seed", UartDelivery::Random, {}, 2},
        {"sentences", UartDelivery::Sentences, {}, 1},
        {"7 then 3 bytes", UartDelivery::Chunks, {7, 3}, 1},
        {"bytes", UartDelivery::Chunks, {1}, 1},
    };
    std::vector<std::vector<size_t>> sizes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoardOptions opt;
        opt.seed = c.seed;
        opt.gnss.pps_jitter_ns = 0;
        opt.uart_delivery = {c.mode, c.chunks};
        Board &b = start(opt);
        b.run_until(b.next_edge(0) + ms(900));  // the first burst is in
        b.clear_records();
        // Clearing the board's records does not empty the client's buffer, so the earlier bytes
        // are kept as a prefix for the comparison.
        std::string before = received();
        size_t calls_before = calls();
        int64_t s0 = b.gnss().next_edge_second(b.now());
        // Runs through four edges, s0 to s0 + 3, and lets the last burst finish.
        b.run_until(b.gnss().edge_time(s0 + 3) + ms(999));

        std::vector<size_t> piece_sizes;
        std::string all;
        // p walks the board's log across all four bursts, while off and piece restart with each
        // second.
        size_t p = 0;
        bool cut_in_sentence = false, spans_sentences = false;
        for (int64_t s = s0; s <= s0 + 3; s++) {
            int64_t edge = b.gnss().edge_time(s);
            std::vector<std::string> burst = b.gnss().burst(s, edge);
            std::string text;
            for (const std::string &line : burst)
                text += line;
            all += text;
            size_t off = 0, piece = 0;
            // Also stops when the log runs out; the check of off after the loop then reports the
            // missing bytes.
            for (; off < text.size() && p < b.uart_rx().size(); p++, piece++) {
                const UartWrite &w = b.uart_rx()[p];
                ASSERT_EQ(w.text(), text.substr(off, w.bytes.size()))
                    << "second " << s << " piece " << piece;
                // Advanced before the time check, because a piece is due when its last byte is in,
                // not its first.
                off += w.bytes.size();
                EXPECT_EQ(w.t_ns,
                          edge + opt.gnss.nmea_delay_ns + int64_t(off) * 10 * kNsPerSec / 115200);
                piece_sizes.push_back(w.bytes.size());
                // A piece that does not end in a newline stops inside a sentence.
                cut_in_sentence |= w.text().back() != '\n';
                // A newline before the last byte means the piece runs on into the next sentence.
                spans_sentences |= w.text().find('\n') < w.bytes.size() - 1;
                if (c.mode == UartDelivery::Sentences) {
                    EXPECT_EQ(w.text(), burst[piece]);
                }
                // The last piece of a burst holds what is left and may be shorter, so it is
                // exempt. With {7, 3} the others run 7, 3, 7, 3.
                if (c.mode == UartDelivery::Chunks && off < text.size()) {
                    EXPECT_EQ(w.bytes.size(), c.chunks[piece % c.chunks.size()]);
                }
            }
            EXPECT_EQ(off, text.size()) << "second " << s;
        }
        // Every logged piece was matched to a burst, so there are no extra ones.
        EXPECT_EQ(p, b.uart_rx().size());
        EXPECT_EQ(received(), before + all);
        EXPECT_EQ(calls() - calls_before, b.uart_rx().size());
        EXPECT_EQ(cut_in_sentence, c.mode != UartDelivery::Sentences);
        if (c.mode == UartDelivery::Random) {
            EXPECT_TRUE(spans_sentences);
        }
        sizes.push_back(piece_sizes);
        stop();
    }
    // Indexes follow the case table: 0 and 1 share seed 1, and 2 has seed 2.
    EXPECT_EQ(sizes[0], sizes[1]);  // repeatable with the seed
    EXPECT_NE(sizes[0], sizes[2]);
}

}  // namespace
}  // namespace vx
