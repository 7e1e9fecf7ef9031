// NMEA 0183 sentence library: field scanner, framing check and sentence parsers.
#pragma once

#include <cstdint>

// Holds one field and its terminator; longer fields are cut.
inline constexpr int NMEA_SCAN_BUFFER_SIZE = 128;

// Fixed point: the number is value / scale; scale 0 means the field held no number.
struct nmea_float {
    int32_t value;
    int32_t scale;
    char text[32];
};

struct nmea_utc_time {
    int8_t hours;
    int8_t minutes;
    int8_t seconds;
    int32_t fraction;  // microseconds
};

struct nmea_date {
    int8_t day;
    int8_t month;
    int16_t year;  // two digits, no century
};

struct nmea_sat_info {
    int32_t nr;
    int32_t elevation;
    int32_t azimuth;
    int32_t snr;
};

struct nmea_sentence_rmc {
    nmea_utc_time time;
    bool valid;
    nmea_float latitude;
    nmea_float longitude;
    nmea_float speed;
    nmea_float course;
    nmea_date date;
    nmea_float variation;
};

struct nmea_sentence_gga {
    nmea_utc_time time;
    nmea_float latitude;
    nmea_float longitude;
    uint8_t fix_quality;
    uint8_t satellites_tracked;
    nmea_float hdop;
    nmea_float altitude;
    char altitude_units;
    nmea_float height;
    char height_units;
    int32_t dgps_age;
};

struct nmea_sentence_gsa {
    char selection_mode;
    uint8_t fix_type;
    int32_t sats[12];
    nmea_float pdop;
    nmea_float hdop;
    nmea_float vdop;
};

struct nmea_sentence_gll {
    nmea_float latitude;
    nmea_float longitude;
    nmea_utc_time time;
    char status;
    char mode_indicator;
};

struct nmea_sentence_gst {
    nmea_utc_time time;
    nmea_float rms_deviation;
    nmea_float semi_major_deviation;
    nmea_float semi_minor_deviation;
    nmea_float semi_major_orientation;
    nmea_float latitude_error_deviation;
    nmea_float longitude_error_deviation;
    nmea_float altitude_error_deviation;
};

struct nmea_sentence_gsv {
    int32_t total_msgs;
    int32_t msg_nr;
    int32_t total_sats;
    nmea_sat_info sats[4];
};

struct nmea_sentence_pgtop {
    int32_t message_id;
    nmea_float value_1;
    nmea_float value_2;
};

// Field scanner. One destination pointer per format letter except '_' and ';':
//   t char[6], T nmea_utc_time*, D nmea_date*, c char*, d int32_t*,
//   f nmea_float*, i int32_t*, s char[NMEA_SCAN_BUFFER_SIZE].
// Returns 0, or -1 after printing one "Reached ..." line on stdout.
int nmea_scan(const char *sentence, const char *format, ...);

// Copies the field at *cursor into buffer (NMEA_SCAN_BUFFER_SIZE chars) and moves *cursor on.
void nmea_next_field(const char *sentence, char *buffer, int32_t *cursor);

int nmea_is_field(char c);

// 0 when the sentence is well framed, 1 when not.
int nmea_check(const char *sentence, bool strict);
int nmea_checksum(const char *sentence);
int nmea_hex_digit(char c);

// -1 invalid, 0 other, 1 RMC, 2 GGA, 3 GSA, 4 GLL, 5 GST, 6 GSV, 7 ZDA, 8 PGTOP.
int nmea_sentence_id(const char *sentence, bool strict);

// Each returns 0 for a parsed sentence and 1 for a failure.
int nmea_parse_rmc(nmea_sentence_rmc *frame, const char *sentence);
int nmea_parse_gga(nmea_sentence_gga *frame, const char *sentence);
int nmea_parse_gsa(nmea_sentence_gsa *frame, const char *sentence);
int nmea_parse_gll(nmea_sentence_gll *frame, const char *sentence);
int nmea_parse_gst(nmea_sentence_gst *frame, const char *sentence);
int nmea_parse_gsv(nmea_sentence_gsv *frame, const char *sentence);
int nmea_parse_pgtop(nmea_sentence_pgtop *frame, const char *sentence);
