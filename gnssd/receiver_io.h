// Receiver serial and file routines (not used by the main loop).
#pragma once

#include <ctime>

#include "gnssd.h"

int serial_configure(int fd, int32_t speed);
int gps_module_write(int fd, const char *bytes, int32_t length);
int file_read_string(const char *path, char *buffer);
int file_write_string(const char *path, const char *text);
time_t nmea_datetime_mktime(const zda_record *record);
void process_buffer_lines(const char *text);
