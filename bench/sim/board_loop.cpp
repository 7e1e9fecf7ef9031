// Simulated seconds per wall-clock second of the board with the loop
// running: hooks and vx_pps loaded, one capture interrupt per second.
#include <chrono>
#include <cstdio>

#include "board.h"

int main()
{
    vx::Board board;
    if (board.load() != 0) {
        std::fprintf(stderr, "bench_board_loop: %s\n", board.last_error().c_str());
        return 1;
    }
    board.run_for(vx::sec(20));    // past start-up and fix acquisition

    constexpr int64_t kSimSeconds = 600;
    auto t0 = std::chrono::steady_clock::now();
    board.run_for(vx::sec(kSimSeconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::printf("board loop: %lld simulated s in %.3f wall s: %.0f x real time (target >= 1000)\n",
                (long long)kSimSeconds, wall, double(kSimSeconds) / wall);
    return board.unload() == 0 ? 0 : 1;
}
