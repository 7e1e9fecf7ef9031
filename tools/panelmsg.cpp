// SPDX-License-Identifier: GPL-2.0
// panelmsg: writes one or two 20-character lines to the front-panel LCD.

#include "lcd_display.h"

#include <cstdio>
#include <cstring>

// Shows one or two arguments on a two-row display, each filling a whole row.
lcd_display g_lcd(0, 0x3E, 20, 2);

static void print_row(uint8_t row, const char *text)
{
    char line[21];
    // Padding to 20 characters overwrites what the row showed before, and the buffer size cuts
    // longer text to 20.
    std::snprintf(line, sizeof(line), "%-20s", text);
    g_lcd.set_cursor(0, row);
    g_lcd.print(line, static_cast<uint8_t>(std::strlen(line)));
}

int panelmsg_main(int argc, char **argv)
{
    g_lcd.init();
    if (argc < 2) {
        std::printf("Missing arguments, exiting\n");
        return 255;
    }
    print_row(0, argv[1]);
    if (argc != 2)
        print_row(1, argv[2]);
    return 0;
}

int main(int argc, char **argv)
{
    return panelmsg_main(argc, argv);
}
