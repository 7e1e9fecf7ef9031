// Receiver serial and file routines.
#include "receiver_io.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <termios.h>
#include <unistd.h>

namespace {

struct file_closer {
    // unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
    void operator()(FILE *f) const { fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

constexpr size_t PIECE_CHARS_MAX = 255;

bool set_speed(termios *t, speed_t speed)
{
    return cfsetispeed(t, speed) == 0 && cfsetospeed(t, speed) == 0;
}

}  // namespace

// Edits a copy of the port's current settings; nothing takes effect before tcsetattr. A speed
// other than 9600 or 115200 leaves the port's rate as it was.
int serial_configure(int fd, int32_t speed)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        console_print("Failed to get serial port attribute handle\n");
        return -1;
    }
    if (speed == 9600 && !set_speed(&t, B9600)) {
        console_print("Error setting 9600bps baudrate\n");
        return -1;
    }
    if (speed == 115200 && !set_speed(&t, B115200)) {
        console_print("Error setting 115200bps baudrate\n");
        return -1;
    }
    // With these flags zero the terminal layer does no echo, line editing or newline translation,
    // so bytes pass unchanged.
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // CSIZE masks a multi-bit field, so it is cleared before CS8 is set.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        console_print("tcsetattr\n");
        return -1;
    }
    // Drops bytes queued under the old settings.
    tcflush(fd, TCIOFLUSH);
    return 0;
}

int gps_module_write(int fd, const char *bytes, int32_t length)
{
    // A zero or negative length skips write and is reported as an error; cast to size_t, a
    // negative one would become huge.
    ssize_t n = length > 0 ? write(fd, bytes, static_cast<size_t>(length)) : 0;
    if (n <= 0) {
        console_print("Error writing to gps module\n");
        return -1;
    }
    return 0;
}

// Reads the first line only, at most 19 characters plus the terminator and with any newline kept,
// so buffer needs 20 bytes.
int file_read_string(const char *path, char *buffer)
{
    file_ptr f(fopen(path, "r"));
    if (!f)
        return -1;
    // An empty file leaves the buffer as it was; that still counts as read.
    if (!fgets(buffer, 20, f.get()))
        return 0;
    return 0;
}

int file_write_string(const char *path, const char *text)
{
    file_ptr f(fopen(path, "w"));
    if (!f)
        return -1;
    fprintf(f.get(), "%s", text);
    return 0;
}

time_t nmea_datetime_mktime(const zda_record *record)
{
    tm t{};
    t.tm_sec = record->second;
    t.tm_min = record->minute;
    t.tm_hour = record->hour;
    t.tm_mday = record->day;
    // Months count from 0 and years from 1900: March 2024 becomes 2 and 124.
    t.tm_mon = record->month - 1;
    t.tm_year = record->year - 1900;
    // mktime takes the fields as local time; -1 makes it work out daylight saving itself.
    t.tm_isdst = -1;
    return mktime(&t);
}

void process_buffer_lines(const char *text)
{
    // 255 characters, the terminator, and the one process_sentence adds.
    char line[PIECE_CHARS_MAX + 2];
    const char *p = text;
    while (*p) {
        const char *end = std::strchr(p, '\n');
        size_t piece = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (piece > 0) {
            // A 300-character line is passed on as its first 255; the other 45 are dropped,
            // because p moves past the newline.
            size_t n = piece < PIECE_CHARS_MAX ? piece : PIECE_CHARS_MAX;
            std::memcpy(line, p, n);
            line[n] = 0;
            process_sentence(line, static_cast<int>(n));
        }
        if (!end)
            break;
        p = end + 1;
    }
}
