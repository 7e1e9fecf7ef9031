// Helpers of the line stream, receiver link and GNSS time tests: a board
// whose receiver can be kept quiet, sentences sent into the UART by the
// test, the stream read back from /dev/vx_pps, the module's globals and
// its two exports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/serdev.h>
#include <linux/spinlock.h>

#include "fixture.h"

namespace vxtest {

// The per-second time record as it crosses the exports.
struct TimeRec {
    int64_t gps_sec;
    uint32_t gps_nsec;
    uint32_t reserved;
    int64_t rx_sec;
    uint32_t rx_nsec;
    int32_t fix;
};
static_assert(sizeof(TimeRec) == 32);

// The module's gps_time_info.
struct GpsTime {
    spinlock_t lock;
    int64_t sec;
    int64_t nsec;
    bool valid;
};

// 2026-03-01 12:00:00 UTC, the default receiver's first second.
inline constexpr int64_t kT0 = 1772366400;

class Stream : public VxPps {
protected:
    // A loaded board whose receiver never talks unless told to.
    vx::Board &make_quiet(vx::BoardOptions opt = {})
    {
        make(opt);
        silence_receiver(*board);
        EXPECT_EQ(load(), 0);
        return *board;
    }

    // Bytes as the receiver sends them, handled before this returns.
    void send(std::string_view bytes)
    {
        sim::serdev_receive(board->uart_port(), bytes);
        sim::settle();
    }
    void sentence(const std::string &body) { send(vx::nmea_frame(body)); }

    static std::string hms(int64_t utc)
    {
        vx::CivilTime c = vx::civil_from_unix(utc);
        char b[16];
        std::snprintf(b, sizeof b, "%02d%02d%02d.000", c.hour, c.minute, c.second);
        return b;
    }
    static std::string gga(int64_t utc, int quality = 1, const std::string &talker = "GP")
    {
        return talker + "GGA," + hms(utc) + ",4807.0380,N,01131.0000,E," + std::to_string(quality) +
               ",08,0.9,545.4,M,46.9,M,,";
    }
    static std::string zda(int64_t utc, const std::string &talker = "GP")
    {
        vx::CivilTime c = vx::civil_from_unix(utc);
        char b[64];
        std::snprintf(b, sizeof b, "ZDA,%s,%02d,%02d,%04d,00,00", hms(utc).c_str(), c.day, c.month,
                      c.year);
        return talker + b;
    }

    // One receiver second: GGA (quality 0 without a fix), then ZDA.
    void second(int64_t utc, bool with_gga = true, bool with_zda = true, int quality = 1)
    {
        if (with_gga)
            sentence(gga(utc, quality));
        if (with_zda)
            sentence(zda(utc));
    }

    // Everything the stream holds now, read as a non-blocking reader
    // (through f, or a file opened for the purpose).
    std::string drain(sim::File *f = nullptr)
    {
        std::shared_ptr<sim::File> own;
        if (!f) {
            own = board->open_vx_pps(O_RDONLY | O_NONBLOCK);
            EXPECT_TRUE(own);
            f = own.get();
        }
        std::string out;
        char buf[256];
        for (long r; f && (r = f->read(buf, sizeof buf)) > 0;) {
            out.append(buf, size_t(r));
            if (r < long(sizeof buf))
                break;
        }
        return out;
    }

    // pps_fifo_push_line as the receive work calls it.
    void push(const char *line, size_t len)
    {
        auto fn = reinterpret_cast<void (*)(const char *, size_t)>(
            sim::module_symbol("vx_pps", "pps_fifo_push_line"));
        sim::call("rx", [&] { fn(line, len); });
    }
    void push(const std::string &line) { push(line.data(), line.size()); }

    int nowait(TimeRec *rec, int index)
    {
        auto fn = reinterpret_cast<int (*)(void *, int)>(
            sim::module_symbol("vx_pps", "pps_uart_get_time_nowait"));
        int rc = 1;
        sim::call("steer", [&] { rc = fn(rec, index); });
        return rc;
    }
    using GetTime = int (*)(void *, long, int);
    static GetTime get_time()
    {
        return reinterpret_cast<GetTime>(sim::module_symbol("vx_pps", "pps_uart_get_time"));
    }

    device *uart_dev() const { return &board->uart_port()->serdev->dev; }

    int driver_core(bool bind) { return VxPps::driver_core(uart_dev(), bind); }
};

}  // namespace vxtest
