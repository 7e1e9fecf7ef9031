// SPDX-License-Identifier: GPL-2.0
// boardid: reads and writes the identity EEPROM's serial number and MAC
// address records behind the EEPROM's write-protect line.

#include <gpiod.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "i2c_dev.h"
#include "unique_fd.h"

// Reads or writes one record of an I2C EEPROM, a 13-character serial number or a six-byte MAC
// address, as the command line asks. boardid_main() first requests the write-protect line and
// opens the bus, then checks the arguments and hands over to read_serial(), read_mac() or
// write_record(). The global g_eeprom turns a 16-bit address into a slave address and a byte
// offset for each transfer. Writes go through write_record(), which lifts the protection held
// through wp_eeprom_request only around the transfer.
class eeprom_bus {
public:
    explicit eeprom_bus(uint8_t bus) : bus(bus) {}

    int open();
    int write_block(uint16_t address, const uint8_t *data, uint8_t length);
    int read_block(uint16_t address, uint8_t *buffer, uint8_t length);

private:
    int select_block(uint16_t address);

    unique_fd fd;
    int32_t bus;
};

namespace {

constexpr uint8_t eeprom_base_address = 0x50;
constexpr uint8_t max_write_length = 16;
constexpr unsigned write_cycle_us = 5000;
constexpr unsigned int wp_line_offset = 28;
constexpr uint16_t max_address = 0x0700;
constexpr uint16_t first_mac_address = 0x200;
constexpr size_t serial_length = 13;
constexpr size_t mac_length = 6;

const char missing_arguments[] =
    "Missing arguments, exiting\nboardid 0xaddr -rw -fam data_string\n";

}  // namespace

eeprom_bus g_eeprom(0);
// Never released: the request, and with it the protecting level, ends with
// the process, not earlier in the static clean-up.
gpiod_line_request *wp_eeprom_request = nullptr;

int eeprom_bus::open()
{
    fd.reset(i2c_dev_open(bus));
    return fd.get() < 0 ? -1 : 0;
}

// Bits 8 to 10 of the address pick one of eight slave addresses; the low byte is left for the
// caller to send. For 0x0200 the block is 2 and the slave 0x52. The choice sticks to the
// descriptor, so each transfer makes it anew.
int eeprom_bus::select_block(uint16_t address)
{
    const unsigned long slave = eeprom_base_address + ((address >> 8) & 7);
    if (::ioctl(fd.get(), I2C_SLAVE, slave) < 0) {
        std::printf("Failed to set I2C device");
        return -1;
    }
    return 0;
}

int eeprom_bus::write_block(uint16_t address, const uint8_t *data, uint8_t length)
{
    if (length > max_write_length)
        return -1;
    if (select_block(address) < 0)
        return -1;
    // One message: the byte address, then the data.
    std::array<uint8_t, max_write_length + 1> frame{};
    frame[0] = static_cast<uint8_t>(address & 0xFF);
    std::memcpy(frame.data() + 1, data, length);
    const ssize_t frame_length = length + 1;
    // A short write counts as failure too. The expected count includes the address byte: 15 for a
    // serial record, 7 for a MAC address.
    if (::write(fd.get(), frame.data(), frame_length) != frame_length) {
        std::printf("I2C write failed");
        return -1;
    }
    // The EEPROM's write cycle must end before the caller protects it again.
    ::usleep(write_cycle_us);
    return 0;
}

int eeprom_bus::read_block(uint16_t address, uint8_t *buffer, uint8_t length)
{
    if (select_block(address) < 0)
        return -1;
    const uint8_t byte_address = static_cast<uint8_t>(address & 0xFF);
    // Writing the offset alone stores nothing; it sets the EEPROM's address pointer, from which
    // the read below continues.
    if (::write(fd.get(), &byte_address, 1) != 1) {
        std::printf("I2C address write failed");
        return -1;
    }
    if (::read(fd.get(), buffer, length) != static_cast<ssize_t>(length)) {
        std::printf("I2C read failed");
        return -1;
    }
    return 0;
}

// Builds the request from settings, line configuration and request configuration. Each helper
// object is freed at the end of its own block, whichever step fails, and request stays null unless
// the last call succeeds.
int wp_gpio_init()
{
    gpiod_line_request *request = nullptr;
    gpiod_chip *chip = gpiod_chip_open("/dev/gpiochip0");
    if (chip) {
        gpiod_line_settings *settings = gpiod_line_settings_new();
        if (settings) {
            gpiod_line_settings_set_direction(settings, GPIOD_LINE_DIRECTION_OUTPUT);
            // The line is driven active from the moment it is granted, so protection is in place
            // before the arguments are looked at.
            gpiod_line_settings_set_output_value(settings, GPIOD_LINE_VALUE_ACTIVE);
            gpiod_line_config *line_cfg = gpiod_line_config_new();
            if (line_cfg) {
                const unsigned int offset = wp_line_offset;
                if (gpiod_line_config_add_line_settings(line_cfg, &offset, 1, settings) == 0) {
                    gpiod_request_config *req_cfg = gpiod_request_config_new();
                    if (req_cfg) {
                        gpiod_request_config_set_consumer(req_cfg, "wp_eeprom");
                        request = gpiod_chip_request_lines(chip, req_cfg, line_cfg);
                        gpiod_request_config_free(req_cfg);
                    }
                }
                gpiod_line_config_free(line_cfg);
            }
            gpiod_line_settings_free(settings);
        }
        // The line request holds its own descriptor and outlives the chip.
        gpiod_chip_close(chip);
    }
    wp_eeprom_request = request;
    if (!request) {
        std::printf("Failed requesting line wp_eeprom val=%d\n", 0);
        return -1;
    }
    return 0;
}

// Nonzero drives the line active, which protects; 0 allows writing. Without a request from
// wp_gpio_init() the result is -1.
int wp_gpio_set(uint8_t value)
{
    if (!wp_eeprom_request)
        return -1;
    return gpiod_line_request_set_value(wp_eeprom_request, wp_line_offset,
                                        value ? GPIOD_LINE_VALUE_ACTIVE
                                              : GPIOD_LINE_VALUE_INACTIVE);
}

namespace {

// "%hx" without its undefined cases: the text must begin with a hexadecimal
// number (0x prefix allowed) that fits in 16 bits.
bool parse_address(const char *text, uint16_t &address)
{
    char *end;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    // strtoul() accepts a minus sign and wraps the value, so a '-' anywhere in the text is
    // refused. Parsing stops at the first character that is not a hexadecimal digit, so "0x200z"
    // gives 0x200.
    if (end == text || errno == ERANGE || value > 0xFFFF || std::strchr(text, '-'))
        return false;
    address = static_cast<uint16_t>(value);
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Six two-digit hexadecimal fields separated by colons; text after the
// sixth field is ignored.
bool parse_mac(const char *text, std::array<uint8_t, mac_length> &mac)
{
    // Each step covers two digits and a separator, and from the second field on the colon before
    // it is checked first. A short text such as "00:11" fails there, on its terminator, before
    // anything beyond it is read.
    for (size_t i = 0; i < mac_length; i++, text += 3) {
        if (i > 0 && text[-1] != ':')
            return false;
        const int high = hex_digit(text[0]);
        const int low = high < 0 ? -1 : hex_digit(text[1]);
        if (low < 0)
            return false;
        mac[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

void read_serial(uint16_t address)
{
    std::array<uint8_t, serial_length + 1> record{};
    if (g_eeprom.read_block(address, record.data(), record.size()) < 0)
        return;
    // Two leading 0xFF bytes, the erased state, are taken as an empty record.
    if (record[0] == 0xFF && record[1] == 0xFF) {
        std::printf("Unassigned");
        return;
    }
    const auto *text = reinterpret_cast<const char *>(record.data());
    std::printf("%.*s", static_cast<int>(strnlen(text, record.size())), text);
}

void read_mac(uint16_t address)
{
    std::array<uint8_t, mac_length> mac{};
    if (g_eeprom.read_block(address, mac.data(), mac.size()) < 0)
        return;
    bool erased = true;
    for (uint8_t byte : mac)
        erased = erased && byte == 0xFF;
    if (erased) {
        // An erased record prints a fixed address: the one at 0x200 ends in 55, one at any other
        // address in 66.
        std::printf(address == first_mac_address ? "00:11:22:33:44:55" : "00:11:22:33:44:66");
        return;
    }
    std::printf("%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

// The line must be inactive before the message starts and active again only after write_block()
// has returned, which includes its write-cycle wait. It is set back after a failed write too.
void write_record(uint16_t address, const uint8_t *record, uint8_t length)
{
    wp_gpio_set(0);
    g_eeprom.write_block(address, record, length);
    wp_gpio_set(1);
}

}  // namespace

int boardid_main(int argc, char **argv)
{
    wp_gpio_init();
    g_eeprom.open();

    if (argc < 2) {
        std::printf("%s", missing_arguments);
        return 255;
    }
    uint16_t address = 0;
    if (!parse_address(argv[1], address) || address > max_address) {
        std::printf("address value out of range, must be between 0x0000 and 0x0700, exiting\n");
        return 255;
    }
    if (argc < 4) {
        std::printf("%s", missing_arguments);
        return 255;
    }
    const char *format = argv[3];
    const bool serial = std::strcmp(format, "-fa") == 0;
    if (!serial && std::strcmp(format, "-fm") != 0) {
        std::printf("Data format specifier invalid, must be -fa(scii) or -fm(ac), exiting\n");
        return 255;
    }

    // Anything other than -w is a read, and argv[4] is then ignored.
    if (std::strcmp(argv[2], "-w") != 0) {
        if (serial)
            read_serial(address);
        else
            read_mac(address);
        return 0;
    }

    if (argc < 5) {
        std::printf("%s", missing_arguments);
        return 255;
    }
    const char *data = argv[4];
    if (serial) {
        if (std::strlen(data) != serial_length) {
            std::printf("ASCII buffer length for serial number must be 13 characters, "
                        "\"%s\" entered, exiting\n",
                        data);
            return 255;
        }
        // The array is zeroed and one byte longer than the text, so the record is stored with a
        // terminator.
        std::array<uint8_t, serial_length + 1> record{};
        std::memcpy(record.data(), data, serial_length);
        write_record(address, record.data(), record.size());
    } else {
        std::array<uint8_t, mac_length> mac{};
        if (!parse_mac(data, mac)) {
            std::printf("MAC address must be six two-digit hexadecimal fields "
                        "separated by colons, \"%s\" entered, exiting\n",
                        data);
            return 255;
        }
        write_record(address, mac.data(), mac.size());
    }
    return 0;
}

int main(int argc, char **argv)
{
    return boardid_main(argc, argv);
}
