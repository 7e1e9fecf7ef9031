// Status files: GSV merge, satellite lists and the coordinate text.
#include "status_files.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A fourth stored line brings satellites 13 to 16; they are sorted with the
// rest and the 12 with the highest SNR are kept.
constexpr int WORK_ENTRIES = 4 * GSV_SLOTS;

}  // namespace

void gsv_merge_constellation(int32_t count, char sentences[GSV_SLOTS][SENTENCE_STORE_SIZE],
                             nmea_sentence_gsv frames[GSV_SLOTS], sat_entry list[SAT_LIST_SIZE])
{
    sat_entry work[WORK_ENTRIES]{};
    int lines = count < GSV_SLOTS ? count : GSV_SLOTS;

    for (int i = 0; i < lines; i++) {
        nmea_sentence_gsv frame{};
        nmea_parse_gsv(&frame, sentences[i]);
        frames[i] = frame;
        for (int j = 0; j < 4; j++) {
            int k = 4 * i + j;
            if (k >= frame.total_sats)
                break;
            const nmea_sat_info &sat = frame.sats[j];
            work[k] = {static_cast<uint8_t>(sat.nr), sat.elevation, sat.azimuth, sat.snr};
        }
    }

    int n = lines > 0 ? frames[0].total_sats : 0;
    if (n > WORK_ENTRIES)
        n = WORK_ENTRIES;
    for (int p = 0; p + 1 < n; p++)
        for (int q = p + 1; q < n; q++)
            if (work[p].snr < work[q].snr) {
                sat_entry t = work[p];
                work[p] = work[q];
                work[q] = t;
            }

    for (int i = 0; i < SAT_LIST_SIZE; i++)
        list[i] = work[i];
}

sat_list_buffer sat_list_text(const sat_entry list[SAT_LIST_SIZE], sat_field field)
{
    sat_list_buffer text{};
    size_t used = 0;
    for (int i = 0; i < SAT_LIST_SIZE; i++) {
        int v = field == sat_field::prn ? list[i].prn : list[i].snr;
        used += static_cast<size_t>(snprintf(text.data() + used, text.size() - used, "%3d ", v));
    }
    return text;
}

int status_file_write(const char *path, const char *text)
{
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof(tmp), "%s.tmp", path) >= static_cast<int>(sizeof(tmp)))
        return -1;
    FILE *f = fopen(tmp, "w");
    if (!f)
        return -1;
    bool ok = fprintf(f, "%s", text) >= 0;
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(tmp, path) != 0) {
        remove(tmp);
        return -1;
    }
    return 0;
}

void write_sat_lists(const sat_entry list[SAT_LIST_SIZE], char letter)
{
    char path[64];
    snprintf(path, sizeof(path), "/var/volatile/rundata/%csatlist.dat", letter);
    status_file_write(path, sat_list_text(list, sat_field::prn).data());
    snprintf(path, sizeof(path), "/var/volatile/rundata/%csnrlist.dat", letter);
    status_file_write(path, sat_list_text(list, sat_field::snr).data());
}

coordinate_text format_coordinate(int32_t value, int32_t scale)
{
    // 64-bit throughout: |R| and F stay exact for any scanned value.
    int64_t v = value, s = scale;
    int64_t q = s != 0 ? v / s : 0;
    int64_t d = q / 100;
    int64_t r = v - d * 100 * s;
    int64_t f = (r < 0 ? -r : r) / 60;

    // A 32-bit scale has at most 9 decimal places.
    int digits = 0;
    for (int64_t t = s; t >= 10 && digits < 9; t /= 10)
        digits++;
    if (digits == 0)
        digits = 1;

    // The bounds above keep the text within the buffer; the compiler cannot
    // see them, so the length is checked rather than assumed.
    coordinate_text text{};
    int n = snprintf(text.data(), text.size(), "%s%lld.%0*lld", v < 0 ? "-" : "",
                     static_cast<long long>(d < 0 ? -d : d), digits, static_cast<long long>(f));
    if (n < 0 || static_cast<size_t>(n) >= text.size())
        text[0] = '\0';
    return text;
}

void format_coords(char *text)
{
    // The epoch's buffer holds 64 characters; the text needs at most 26.
    snprintf(text, 64, "%s,%s",
             format_coordinate(gga_frame.latitude.value, gga_frame.latitude.scale).data(),
             format_coordinate(gga_frame.longitude.value, gga_frame.longitude.scale).data());
}
