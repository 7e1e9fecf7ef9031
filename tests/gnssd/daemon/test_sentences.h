// Sentences for gnssd tests.
#pragma once

#include <string>
#include <vector>

namespace test_sentences {

inline const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
inline const std::string zda = "$GPZDA,123456.000,15,03,2026,00,00*4D";

struct sat {
    int nr, elevation, azimuth, snr;
};

// A GSV sentence; the checksum is a placeholder since nobody checks it.
inline std::string gsv(const char *talker, int total_msgs, int msg_nr, int total_sats,
                       const std::vector<sat> &sats)
{
    std::string s = std::string("$") + talker + "GSV," + std::to_string(total_msgs) + "," +
                    std::to_string(msg_nr) + "," + std::to_string(total_sats);
    for (const sat &x : sats)
        s += "," + std::to_string(x.nr) + "," + std::to_string(x.elevation) + "," +
             std::to_string(x.azimuth) + "," + std::to_string(x.snr);
    return s + "*00";
}

// The nine GPS satellites of the example cycle of three lines.
inline std::vector<std::string> gps_cycle()
{
    return {
        gsv("GP", 3, 1, 9,
            {{22, 60, 100, 45}, {24, 50, 200, 43}, {10, 40, 300, 40}, {15, 30, 50, 38}}),
        gsv("GP", 3, 2, 9,
            {{18, 20, 100, 33}, {21, 10, 200, 30}, {26, 40, 300, 21}, {29, 30, 50, 17}}),
        "$GPGSV,3,3,09,32,60,100,*70",
    };
}

}  // namespace test_sentences
