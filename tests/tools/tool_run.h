// SPDX-License-Identifier: GPL-2.0
// Runs a built tool unchanged against the emulated devices of devemu.so and
// hands back its exit status, its output and the logged device events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vxtest {

// One logged event: "<ns> <name> <path> <args...>"; a bracketed byte list
// becomes `bytes`.
struct device_event {
    uint64_t t_ns = 0;
    std::string name;
    std::string path;
    std::vector<std::string> args;
    std::vector<uint8_t> bytes;
    std::string line;
};

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<device_event> events;
};

// One I2C write message as the bus saw it.
struct i2c_frame {
    uint64_t t_ns;
    int slave;
    int wp;  // level of the EEPROM's write-protect line during the message
    std::vector<uint8_t> bytes;
    bool accepted;
    friend bool operator==(const i2c_frame &a, const i2c_frame &b)
    {
        return a.slave == b.slave && a.bytes == b.bytes;
    }
};

class device_bench {
public:
    device_bench();
    ~device_bench();
    device_bench(const device_bench &) = delete;
    device_bench &operator=(const device_bench &) = delete;

    void absent(const std::string &path);
    void fail(const std::string &fault);
    void without_eeprom();
    void seed_eeprom(uint16_t address, const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> eeprom() const;

    // argv[0] is the program's file name without its directory.
    run_result run(const std::string &program, const std::vector<std::string> &args);

private:
    std::filesystem::path dir_;
    std::string absent_, faults_;
    bool eeprom_ = true;
};

std::vector<i2c_frame> i2c_writes(const std::vector<device_event> &events);
std::vector<device_event> named(const std::vector<device_event> &events, const std::string &name);
// Virtual time from the event at `index` to the next event other than a sleep.
uint64_t delay_after(const std::vector<device_event> &events, size_t index);

}  // namespace vxtest
