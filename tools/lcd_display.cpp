// SPDX-License-Identifier: GPL-2.0
// HD44780 character display behind an I2C control-byte interface (i2c-dev).

#include "lcd_display.h"
#include "i2c_dev.h"

#include <cstdio>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Turns display operations into two- and four-byte I2C messages for an HD44780-type controller.
// Instructions leave through send_command() and characters through send_data(), both writing to
// the descriptor that init() opened and bound to the slave address, so init() comes first. The
// on/off and entry-mode methods change one bit in display_control or display_mode and resend that
// whole register. Fixed delays give the controller time, because nothing is read back from it.
constexpr uint8_t function_set = 0x20;
constexpr uint8_t function_8bit = 0x10;
constexpr uint8_t function_2line = 0x08;
constexpr uint8_t control_cmd = 0x08;
constexpr uint8_t control_display = 0x04;
constexpr uint8_t control_cursor = 0x02;
constexpr uint8_t control_blink = 0x01;
constexpr uint8_t mode_cmd = 0x04;
constexpr uint8_t mode_increment = 0x02;
constexpr uint8_t mode_shift = 0x01;
constexpr uint8_t cmd_clear = 0x01;
constexpr uint8_t cmd_home = 0x02;
constexpr uint8_t cmd_set_ddram = 0x80;

constexpr unsigned function_set_delay_us = 4500;
constexpr unsigned clear_home_delay_us = 2000;
constexpr unsigned data_delay_us = 250;

// Display-memory address of column 0 of rows 0 to 3.
constexpr uint8_t row_offsets[] = {0x00, 0x40, 0x14, 0x54};
constexpr uint8_t max_rows = sizeof(row_offsets);

}  // namespace

// With two or more rows display_function is 0x18, so init() sends 0x20 | 0x18 = 0x38; with fewer
// it sends 0x30.
lcd_display::lcd_display(uint8_t bus, uint8_t address, uint8_t cols, uint8_t rows)
    : i2c_address(address),
      display_function(rows < 2 ? function_8bit : function_8bit | function_2line),
      num_lines(rows),
      cols(cols),
      rows(rows),
      bus(bus)
{
}

int lcd_display::init()
{
    fd.reset(i2c_dev_open(bus));
    if (fd.get() < 0)
        return -1;
    if (::ioctl(fd.get(), I2C_SLAVE, static_cast<unsigned long>(i2c_address)) < 0) {
        std::printf("Error calling I2C_SLAVE\n");
        // Later frames would go to address 0, the general call that every
        // device on the bus may act on: drop the file so they fail instead.
        fd.reset();
        return -1;
    }
    send_command(function_set | display_function);
    ::usleep(function_set_delay_us);
    // Assigned, not ORed, as is display_mode below: a repeated init() drops earlier cursor, blink
    // and autoscroll settings.
    display_control = control_display;
    send_control();
    send_command(cmd_clear);
    ::usleep(clear_home_delay_us);
    display_mode = mode_increment;
    send_mode();
    send_command(cmd_home);
    ::usleep(clear_home_delay_us);
    return 0;
}

void lcd_display::clear()
{
    send_command(cmd_clear);
    ::usleep(clear_home_delay_us);
}

void lcd_display::home()
{
    send_command(cmd_home);
    ::usleep(clear_home_delay_us);
}

// One instruction carries the display, cursor and blink bits together, so the stored flags supply
// the two that did not change. Display and cursor on without blink gives 0x08 | 0x06 = 0x0E.
void lcd_display::send_control()
{
    send_command(control_cmd | display_control);
}

void lcd_display::send_mode()
{
    send_command(mode_cmd | display_mode);
}

void lcd_display::display_off()
{
    display_control &= static_cast<uint8_t>(~control_display);
    send_control();
}

void lcd_display::display_on()
{
    display_control |= control_display;
    send_control();
}

void lcd_display::cursor_off()
{
    display_control &= static_cast<uint8_t>(~control_cursor);
    send_control();
}

void lcd_display::cursor_on()
{
    display_control |= control_cursor;
    send_control();
}

void lcd_display::blink_off()
{
    display_control &= static_cast<uint8_t>(~control_blink);
    send_control();
}

void lcd_display::blink_on()
{
    display_control |= control_blink;
    send_control();
}

void lcd_display::scroll_left()
{
    // Bit 0x08 shifts the whole display rather than the cursor, and 0x04, added in scroll_right(),
    // reverses the direction.
    send_command(0x18);
}

void lcd_display::scroll_right()
{
    send_command(0x1C);
}

void lcd_display::entry_left_to_right()
{
    display_mode |= mode_increment;
    send_mode();
}

void lcd_display::entry_right_to_left()
{
    display_mode &= static_cast<uint8_t>(~mode_increment);
    send_mode();
}

void lcd_display::autoscroll_on()
{
    // With this bit set the display shifts on each character written, so the cursor seems to stand
    // still.
    display_mode |= mode_shift;
    send_mode();
}

void lcd_display::autoscroll_off()
{
    display_mode &= static_cast<uint8_t>(~mode_shift);
    send_mode();
}

// Rows past the configured count land on the last one: on a two-row display row 3 becomes 1.
void lcd_display::set_cursor(uint8_t column, uint8_t row)
{
    if (row >= num_lines)
        row = static_cast<uint8_t>(num_lines - 1);
    // A row count of 0 or above 4 would index past the table.
    if (row >= max_rows)
        row = max_rows - 1;
    // Row 1, column 5 gives 0x80 | 0x45 = 0xC5.
    send_command(static_cast<uint8_t>(cmd_set_ddram | (row_offsets[row] + column)));
}

void lcd_display::send_command(uint8_t instruction)
{
    const uint8_t frame[] = {0x00, instruction};
    [[maybe_unused]] ssize_t written = ::write(fd.get(), frame, sizeof(frame));
}

void lcd_display::send_data(uint8_t character)
{
    // Control byte with continuation, its instruction byte 0, then the
    // last control byte selecting the data register.
    const uint8_t frame[] = {0x80, 0x00, 0x40, character};
    [[maybe_unused]] ssize_t written = ::write(fd.get(), frame, sizeof(frame));
    ::usleep(data_delay_us);
}

// Sends exactly length bytes without looking for a terminator; at 250 us each, 20 characters take
// at least 5 ms.
void lcd_display::print(const char *text, uint8_t length)
{
    for (uint8_t i = 0; i < length; i++)
        send_data(static_cast<uint8_t>(text[i]));
}
