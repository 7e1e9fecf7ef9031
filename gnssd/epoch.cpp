// Sentence dispatch, the per-second stores and the epoch at each ZDA.
#include <cstdio>
#include <cstring>

#include "gnssd.h"
#include "ntpshm.h"
#include "status_files.h"

// Collects the receiver's sentences and turns each ZDA into one epoch. The byte loop fills a
// line_buffer and hands whole lines to process_sentence, which stores a GGA, or files a GSV under
// its constellation. A ZDA parses what is stored, writes the status files and passes the time to
// ntpshm_put. A stored GGA empties the GSV sets, so an epoch sees just the GSV lines that came
// after the latest stored GGA.
char gga_sentence[SENTENCE_STORE_SIZE];
nmea_sentence_gga gga_frame;
constellation_set constellations[CONSTELLATIONS];

namespace {

constexpr const char *gga_tags[] = {"$GPGGA", "$GNGGA", "$GLGGA", "$GAGGA", "$BDGGA"};
constexpr const char *zda_tags[] = {"$GPZDA", "$GNZDA", "$GLZDA", "$GAZDA", "$BDZDA"};

struct constellation_info {
    const char *gsv_tag;
    char letter;
};

// Indexed by constellation_index, so the rows must stay in the order of that enum.
constexpr constellation_info constellation_table[CONSTELLATIONS] = {
    {"$GPGSV", 'g'},
    {"$GLGSV", 'l'},
    {"$GAGSV", 'a'},
    {"$BDGSV", 'b'},
};

bool tag_is(const char *line, const char *tag)
{
    // Six characters cover the '$' and the five-letter address. The comparison ends at a 0 byte,
    // so an emptied line simply does not match.
    return std::strncmp(line, tag, 6) == 0;
}

template <size_t N> bool tag_in(const char *line, const char *const (&tags)[N])
{
    for (const char *tag : tags)
        if (tag_is(line, tag))
            return true;
    return false;
}

// A sentence longer than the store is dropped whole rather than cut.
bool store_sentence(char *store, const char *line, int len)
{
    // len is the index of the newline, so the sentence has len + 1 characters: len 127 still fits,
    // 128 does not.
    if (len + 1 > SENTENCE_STORE_CHARS)
        return false;
    // Clearing first removes the tail of a longer earlier sentence and keeps the final byte 0.
    std::memset(store, 0, SENTENCE_STORE_SIZE);
    std::memcpy(store, line, static_cast<size_t>(len) + 1);
    return true;
}

void store_gga(const char *line, int len)
{
    // A GGA that is too long changes nothing, so the GSV sets keep growing under the earlier one.
    if (!store_sentence(gga_sentence, line, len))
        return;
    for (constellation_set &c : constellations) {
        c.count = 0;
        std::memset(c.sentences, 0, sizeof(c.sentences));
    }
}

void store_gsv(constellation_set &c, const char *line, int len)
{
    if (c.count > GSV_SLOTS - 1)
        return;
    // Counting only what was stored keeps the slots filled without gaps from 0.
    if (store_sentence(c.sentences[c.count], line, len))
        c.count++;
}

void run_epoch(const char *zda)
{
    // Must come first: the lists and files written below are taken from what it parses.
    epoch_parse();
    for (int i = 0; i < CONSTELLATIONS; i++)
        if (constellations[i].count > 0)
            write_sat_lists(constellations[i].list, constellation_table[i].letter);

    char coords[64];
    format_coords(coords);
    char numsats[8];
    snprintf(numsats, sizeof(numsats), "%d", gga_frame.satellites_tracked);

    status_file_write("/var/volatile/rundata/numsats.dat", numsats);
    status_file_write("/var/volatile/rundata/coords.dat", coords);
    status_file_write("/var/volatile/rundata/altitude.dat", gga_frame.altitude.text);

    zda_record record = zda_columns(zda);
    // A line of unconverted columns would show stale or made-up values.
    if (record.valid)
        console_print("ZDA: %d/%d/%d %d:%d:%d\n", record.month, record.day, record.year,
                      record.hour, record.minute, record.second);
    // An invalid record is handed over too, with its valid member at 0.
    ntpshm_put(&record);
}

// Scans one fixed column; a column past the sentence's end does not convert.
bool scan_column(const char *sentence, size_t length, size_t column, const char *format, int n,
                 int *a, int *b = nullptr, int *c = nullptr)
{
    if (column >= length)
        return false;
    // Formats with one conversion ignore the null b and c.
    return std::sscanf(sentence + column, format, a, b, c) == n;
}

// The fixed columns hold only where a three-decimal sentence puts its
// boundaries; another layout would read the fields shifted (a year 22).
bool zda_layout_fits(const char *sentence, size_t length)
{
    // In "$GPZDA,123519.000,13,06,2024" the point is at 13 and the commas after time, day and
    // month are at 17, 20 and 23.
    static constexpr struct {
        size_t at;
        char c;
    } boundaries[] = {{13, '.'}, {17, ','}, {20, ','}, {23, ','}};
    for (const auto &b : boundaries)
        if (b.at >= length || sentence[b.at] != b.c)
            return false;
    return true;
}

}  // namespace

void line_buffer_clear(line_buffer *lb)
{
    std::memset(lb->line, 0, sizeof(lb->line));
    lb->index = 0;
}

bool line_buffer_feed(line_buffer *lb, char byte)
{
    // Counting before storing leaves line[0] to the '$'. Bytes that arrive without one start at
    // index 1 behind a 0, and a '$' in mid-line starts over.
    lb->index++;
    if (byte == '$') {
        line_buffer_clear(lb);
        lb->line[0] = '$';
        return false;
    }
    // A run that leaves no room for its newline is dropped whole; the
    // rest of it lands behind a 0 byte and matches no tag.
    if (lb->index >= LINE_CHARS_MAX && byte != '\n') {
        line_buffer_clear(lb);
        return false;
    }
    // The index reaches LINE_CHARS_MAX only for a newline, which leaves the last byte for the 0
    // that process_sentence adds.
    lb->line[lb->index] = byte;
    return lb->index > 1 && byte == '\n';
}

zda_record zda_columns(const char *sentence)
{
    zda_record r{};
    size_t length = std::strlen(sentence);
    int ms = 0;
    bool ok = scan_column(sentence, length, 7, "%2d%2d%2d", 3, &r.hour, &r.minute, &r.second);
    bool ms_ok = scan_column(sentence, length, 14, "%3d", 1, &ms);
    // The scan stands before the && in these steps, so one bad column does not keep the others
    // from being read.
    ok = ms_ok && ok;
    ok = scan_column(sentence, length, 18, "%2d", 1, &r.day) && ok;
    ok = scan_column(sentence, length, 21, "%2d", 1, &r.month) && ok;
    ok = scan_column(sentence, length, 24, "%4d", 1, &r.year) && ok;
    // Rounds to the nearest second: 19.499 stays 19 and 19.500 becomes 20.
    if (ms_ok && ms > 499)
        r.second++;
    r.nsec = 0;
    r.valid = ok && zda_layout_fits(sentence, length) ? 1 : 0;
    return r;
}

void epoch_parse()
{
    if (gga_sentence[0] != 0) {
        // Parsing into a zeroed frame keeps the last epoch's values from showing through where a
        // scan stops early.
        nmea_sentence_gga frame{};
        nmea_parse_gga(&frame, gga_sentence);
        gga_frame = frame;
    }
    for (constellation_set &c : constellations)
        if (c.count > 0)
            gsv_merge_constellation(c.count, c.sentences, c.frames, c.list);
}

void process_sentence(char *line, int len)
{
    // len is the newline's index, so the buffer must have room for len + 2 characters.
    line[len + 1] = 0;
    if (tag_in(line, gga_tags)) {
        store_gga(line, len);
        return;
    }
    if (tag_in(line, zda_tags)) {
        run_epoch(line);
        return;
    }
    for (int i = 0; i < CONSTELLATIONS; i++)
        if (tag_is(line, constellation_table[i].gsv_tag)) {
            store_gsv(constellations[i], line, len);
            return;
        }
}
