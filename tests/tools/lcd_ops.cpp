// SPDX-License-Identifier: GPL-2.0
// Test driver for lcd_display: "lcd_ops ROWS OP [ARGS] ..." constructs a
// display on bus 0 at 0x3E with 20 columns and ROWS rows, runs init and then
// each operation in order.

#include "lcd_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

// Turns a command line into calls on one lcd_display, so that a test can observe the I2C traffic
// of each operation. Operations without arguments are looked up in a table of lambdas; the others
// are matched by name and take their arguments through number, which moves the loop index along.
// Operations run as they are parsed, so those before a bad one have already reached the display.
int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    lcd_display lcd(0, 0x3E, 20, static_cast<uint8_t>(std::strtoul(argv[1], nullptr, 10)));
    lcd.init();
    const std::map<std::string, std::function<void()>> plain = {
        {"clear", [&] { lcd.clear(); }},
        {"home", [&] { lcd.home(); }},
        {"display_off", [&] { lcd.display_off(); }},
        {"display_on", [&] { lcd.display_on(); }},
        {"cursor_off", [&] { lcd.cursor_off(); }},
        {"cursor_on", [&] { lcd.cursor_on(); }},
        {"blink_off", [&] { lcd.blink_off(); }},
        {"blink_on", [&] { lcd.blink_on(); }},
        {"scroll_left", [&] { lcd.scroll_left(); }},
        {"scroll_right", [&] { lcd.scroll_right(); }},
        {"entry_left_to_right", [&] { lcd.entry_left_to_right(); }},
        {"entry_right_to_left", [&] { lcd.entry_right_to_left(); }},
        {"autoscroll_on", [&] { lcd.autoscroll_on(); }},
        {"autoscroll_off", [&] { lcd.autoscroll_off(); }},
    };
    // Steps the caller's index onto the argument it reads. Base 0 accepts 0x42 as well as 66, and
    // the cast keeps the low 8 bits.
    auto number = [&](int &i) { return static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 0)); };
    for (int i = 2; i < argc; i++) {
        const std::string op = argv[i];
        if (auto it = plain.find(op); it != plain.end()) {
            it->second();
        } else if (op == "set_cursor" && i + 2 < argc) {
            // Read in its own statement because the evaluation order of two number calls in one
            // argument list is unspecified.
            const uint8_t column = number(i);
            lcd.set_cursor(column, number(i));
        } else if (op == "send_command" && i + 1 < argc) {
            lcd.send_command(number(i));
        } else if (op == "send_data" && i + 1 < argc) {
            lcd.send_data(number(i));
        } else if (op == "print" && i + 2 < argc) {
            const char *text = argv[++i];
            lcd.print(text, number(i));
        } else {
            // Also reached by a known operation with too few arguments.
            std::fprintf(stderr, "lcd_ops: bad operation %s\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
