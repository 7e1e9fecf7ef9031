// gnssd: the GNSS reader daemon's stores and operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nmea_parser.h"
#include "unique_fd.h"

// A stored GGA or GSV sentence: up to 128 characters through its newline,
// plus one byte that always stays 0 so the parser never reads past the store.
inline constexpr int SENTENCE_STORE_CHARS = 128;
inline constexpr int SENTENCE_STORE_SIZE = SENTENCE_STORE_CHARS + 1;

inline constexpr int SAT_LIST_SIZE = 12;
inline constexpr int GSV_SLOTS = 4;

struct sat_entry {
    uint8_t prn;
    int32_t elevation;
    int32_t azimuth;
    int32_t snr;
};

struct constellation_set {
    int32_t count;
    sat_entry list[SAT_LIST_SIZE];
    nmea_sentence_gsv frames[GSV_SLOTS];
    char sentences[GSV_SLOTS][SENTENCE_STORE_SIZE];
};

struct zda_record {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t nsec;
    int32_t valid;
};

enum constellation_index { GPS, GLONASS, GALILEO, BEIDOU, CONSTELLATIONS };

// The per-epoch stores, in static storage.
extern char gga_sentence[SENTENCE_STORE_SIZE];
extern nmea_sentence_gga gga_frame;
extern constellation_set constellations[CONSTELLATIONS];

// Main loop: line buffer of 2000 characters, the newline and a 0 byte.
inline constexpr int LINE_CHARS_MAX = 2000;

struct line_buffer {
    char line[LINE_CHARS_MAX + 2];
    int32_t index;
};

// Feeds one byte of the stream; true when line[0..index] is a whole sentence
// ending in its newline, to be handed to process_sentence and then cleared.
bool line_buffer_feed(line_buffer *lb, char byte);
void line_buffer_clear(line_buffer *lb);

void process_sentence(char *line, int len);
void epoch_parse();
zda_record zda_columns(const char *sentence);

// Prints to standard output and flushes, since the daemon runs until killed.
void console_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The stream source: its path and descriptor.
struct nmea_source {
    const char *path;
    unique_fd fd;
};
int nmea_source_read(nmea_source *source, char *buffer, int length);
void nmea_source_open(nmea_source *source);

int gps_reset_init();
int gps_reset_set(uint8_t value);

[[noreturn]] void gnssd_main();
