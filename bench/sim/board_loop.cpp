// Simulated seconds per wall-clock second of the board with the module at
// work: hooks and vx_pps loaded, one capture interrupt a second, about ten
// NMEA lines a second through the serial client, both PHYs' captures to
// the two steering threads, the DAC written from its work item.
#include <chrono>
#include <cstdio>

#include "board.h"

int main()
{
    vx::BoardOptions opt;
    // GPS, GLONASS, Galileo and BeiDou satellites in view: about ten lines a second
    opt.gnss.constellations = vx::kGps | vx::kGlonass | vx::kGalileo | vx::kBeidou;
    vx::Board board(opt);
    if (board.load() != 0) {
        std::fprintf(stderr, "bench_board_loop: %s\n", board.last_error().c_str());
        return 1;
    }
    board.run_for(vx::sec(20));  // past start-up and fix acquisition
    board.clear_records();

    constexpr int64_t kSimSeconds = 600;
    auto t0 = std::chrono::steady_clock::now();
    board.run_for(vx::sec(kSimSeconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    size_t lines = 0;
    for (const vx::UartWrite &w : board.uart_rx())
        for (uint8_t c : w.bytes)
            lines += c == '\n';
    size_t phc = board.phc_captures(0).size() + board.phc_captures(1).size();
    double per_s = 1.0 / double(kSimSeconds);
    std::printf("board loop: per simulated second %.1f NMEA lines, %.1f capture interrupts, "
                "%.1f PHY captures, %.1f DAC writes\n",
                double(lines) * per_s, double(board.pps_events().size()) * per_s,
                double(phc) * per_s, double(board.dac_frames().size()) * per_s);
    std::printf("board loop: %lld simulated s in %.3f wall s: %.0f x real time (target >= 5000)\n",
                (long long)kSimSeconds, wall, double(kSimSeconds) / wall);
    return board.unload() == 0 ? 0 : 1;
}
