// Sentences per second of the two parsers that gnssd calls every epoch.
#include "nmea_parser.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

namespace {

// Times nmea_parse_gga and nmea_parse_gsv with Google Benchmark. Each benchmark hands its parser
// and its own sentence array to run, which parses one sentence per iteration and cycles through
// the array, so the items per second it reports are sentences per second.
const std::array gga_sentences = {
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
    "$GNGGA,001043.00,3334.5629,S,07039.0196,W,2,12,0.72,511.2,M,19.4,M,1.2,0031*66\r\n",
};

const std::array gsv_sentences = {
    "$GPGSV,3,1,09,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n",
    "$GPGSV,3,2,09,15,61,115,44,18,13,051,38,24,52,286,47,25,33,180,42*75\r\n",
    "$GPGSV,3,3,09,10,20,030,40*44\r\n",
};

template <class Frame, std::size_t N>
void run(benchmark::State &state, int (*parse)(Frame *, const char *),
         const std::array<const char *, N> &sentences)
{
    std::size_t next = 0;
    for (auto _ : state) {
        // A fresh zeroed frame keeps one sentence's values out of the next; its cost is part of
        // the timing.
        Frame frame{};
        benchmark::DoNotOptimize(parse(&frame, sentences[next]));
        benchmark::DoNotOptimize(frame);
        // Wraps without a division: with N = 3 the index runs 0, 1, 2, 0.
        next = next + 1 == N ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_nmea_parse_gga(benchmark::State &state)
{
    run(state, nmea_parse_gga, gga_sentences);
}
BENCHMARK(BM_nmea_parse_gga);

void BM_nmea_parse_gsv(benchmark::State &state)
{
    run(state, nmea_parse_gsv, gsv_sentences);
}
BENCHMARK(BM_nmea_parse_gsv);

}  // namespace
