// libFuzzer target: arbitrary bytes from the GNSS receiver's UART into the
// vx_pps module, loaded once into the kernel emulation on a simulated
// board: line cutting, the line FIFO, GGA and ZDA processing, the epoch
// step and the exports. A kernel misuse the emulation reports (a lock left
// held, a freed FIFO used, a sleep in atomic context) aborts like a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <fcntl.h>

#include "board.h"

namespace {

// Kept for the process's life: the emulation's own statics go first at exit.
vx::Board *board;
std::shared_ptr<sim::File> *stream;
int (*take)(void *, int);

void on_violation(const std::string &what)
{
    std::fprintf(stderr, "uart_fuzz: kernel misuse: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    sim::on_violation(on_violation);
    vx::BoardOptions opt;
    // Only the fuzzer talks: the receiver stays silent.
    opt.gnss.baud = 115200;
    board = new vx::Board(opt);
    board->gnss().add_fault({vx::FaultKind::Silence, 0, std::numeric_limits<int64_t>::max(), {}});
    if (board->load() != 0) {
        std::fprintf(stderr, "uart_fuzz: %s\n", board->last_error().c_str());
        std::abort();
    }
    stream = new std::shared_ptr<sim::File>(board->open_vx_pps(O_RDONLY | O_NONBLOCK));
    take = reinterpret_cast<int (*)(void *, int)>(
        sim::module_symbol("vx_pps", "pps_uart_get_time_nowait"));
    if (!*stream || !take)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::log_clear();
    board->clear_records();
    sim::serdev_receive(board->uart_port(), data, size);
    sim::settle();

    // A reader of the stream and a steering thread take what came out.
    char buf[256];
    long r = (*stream)->read(buf, sizeof buf);
    if (r > long(sizeof buf) || (r < 0 && r != -EAGAIN))
        std::abort();
    unsigned char rec[32];
    sim::call("steer", [&] {
        int rc = take(rec, int(size % 2));
        if (rc != 0 && rc != -EAGAIN)
            std::abort();
    });
    // Time moves on a little, so the watchdog and the PPS edges run too.
    board->run_for(50 * sim::kNsPerMs);
    return 0;
}
