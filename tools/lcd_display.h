// SPDX-License-Identifier: GPL-2.0
// HD44780 character display behind an I2C control-byte interface (i2c-dev).
#pragma once

#include <cstdint>

#include "unique_fd.h"

// Drives a character LCD over I2C and keeps copies of the control and entry-mode flags, since it
// does not read them back. init() must succeed before the other calls can reach the display.
// Copying is disabled because the object holds the open descriptor.
class lcd_display {
public:
    lcd_display(uint8_t bus, uint8_t address, uint8_t cols, uint8_t rows);
    lcd_display(const lcd_display &) = delete;
    lcd_display &operator=(const lcd_display &) = delete;

    int init();
    void clear();
    void home();
    void display_off();
    void display_on();
    void cursor_off();
    void cursor_on();
    void blink_off();
    void blink_on();
    void scroll_left();
    void scroll_right();
    void entry_left_to_right();
    void entry_right_to_left();
    void autoscroll_on();
    void autoscroll_off();
    void set_cursor(uint8_t column, uint8_t row);
    void send_command(uint8_t instruction);
    void send_data(uint8_t character);
    void print(const char *text, uint8_t length);

private:
    void send_control();
    void send_mode();

    uint8_t i2c_address;
    uint8_t display_function;
    // Last flag bits sent; one instruction carries all three, so each change starts from here.
    uint8_t display_control = 0;
    uint8_t display_mode = 0;
    uint8_t num_lines;
    [[maybe_unused]] uint8_t cols;  // kept for the interface; no operation reads it
    [[maybe_unused]] uint8_t rows;
    unique_fd fd;
    int32_t bus;
};
