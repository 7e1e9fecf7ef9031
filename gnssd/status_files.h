// Status files under /var/volatile/rundata: satellite lists and coordinates.
#pragma once

#include <array>

#include "gnssd.h"

void gsv_merge_constellation(int32_t count, char sentences[GSV_SLOTS][SENTENCE_STORE_SIZE],
                             nmea_sentence_gsv frames[GSV_SLOTS], sat_entry list[SAT_LIST_SIZE]);
void write_sat_lists(const sat_entry list[SAT_LIST_SIZE], char letter);
void format_coords(char *text);

// The texts are built in fixed buffers: the epoch allocates nothing but the
// files' stdio streams.

// "-", 10 digits, ".", 10 digits and the terminator.
using coordinate_text = std::array<char, 24>;
// One coordinate in decimal degrees from its ddmm.mmmm value and scale.
coordinate_text format_coordinate(int32_t value, int32_t scale);

// 12 items of up to 11 characters and a space, and the terminator.
using sat_list_buffer = std::array<char, SAT_LIST_SIZE * 12 + 1>;
enum class sat_field { prn, snr };
sat_list_buffer sat_list_text(const sat_entry list[SAT_LIST_SIZE], sat_field field);

// Replaces the file at path with text through a temporary file in the same
// directory, so a reader never sees it empty or half written. Returns 0, or
// -1 (old file untouched) when the temporary file cannot be made or written.
int status_file_write(const char *path, const char *text);
