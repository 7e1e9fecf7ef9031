// SPDX-License-Identifier: GPL-2.0
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program as a child process with an emulation library preloaded and returns its status,
// output and logged device events. A device_bench owns a temporary directory with the log, the
// captured output and an EEPROM image. Faults and missing devices are collected first, and run
// passes them to the child in VXEMU_ environment variables. The log is then parsed line by line,
// and the free functions at the end select events and measure waits.
extern char **environ;

namespace vxtest {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so a run that logged nothing has no events.
std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A line holds time, name, path and arguments, with bytes in brackets. For "120 i2c-write
// /dev/i2c-0 0x3e wp=1 [00 38] 2" the bytes are 0x00 and 0x38, and the arguments are 0x3e, wp=1,
// [] and 2.
device_event parse_event(const std::string &line)
{
    device_event ev;
    ev.line = line;
    std::string rest = line;
    const auto open = rest.find('['), close = rest.find(']');
    if (open != std::string::npos && close != std::string::npos) {
        std::istringstream bytes(rest.substr(open + 1, close - open - 1));
        unsigned value;
        while (bytes >> std::hex >> value)
            ev.bytes.push_back(static_cast<uint8_t>(value));
        // The empty brackets hold the place of the bytes, so later arguments keep a fixed index
        // whatever the frame length.
        rest = rest.substr(0, open) + "[]" + rest.substr(close + 1);
    }
    std::istringstream words(rest);
    words >> ev.t_ns >> ev.name >> ev.path;
    for (std::string word; words >> word;)
        ev.args.push_back(word);
    return ev;
}

}  // namespace

device_bench::device_bench()
{
    std::string tmpl = (fs::temp_directory_path() / "vxtools.XXXXXX").string();
    // Replaces the X characters in place, so the string must be writable.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::ofstream(dir_ / "eeprom", std::ios::binary) << std::string(2048, '\xff');
}

device_bench::~device_bench()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void device_bench::absent(const std::string &path)
{
    // Calls add up, with paths joined by colons; fault names below are joined by commas.
    absent_ += (absent_.empty() ? "" : ":") + path;
}

void device_bench::fail(const std::string &fault)
{
    faults_ += (faults_.empty() ? "" : ",") + fault;
}

void device_bench::without_eeprom()
{
    eeprom_ = false;
}

void device_bench::seed_eeprom(uint16_t address, const std::vector<uint8_t> &bytes)
{
    // Opening for both input and output keeps the rest of the image; output alone would truncate
    // it.
    std::fstream f(dir_ / "eeprom", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(address);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> device_bench::eeprom() const
{
    const std::string s = slurp(dir_ / "eeprom");
    return {s.begin(), s.end()};
}

run_result device_bench::run(const std::string &program, const std::vector<std::string> &args)
{
    const fs::path log = dir_ / "log", out = dir_ / "out", err = dir_ / "err";
    // Events of an earlier run on this bench must not be read again. The EEPROM image is kept
    // between runs.
    fs::remove(log);

    std::vector<std::string> env_strings;
    // Existing sanitizer options are kept and extended after a colon, while inherited VXEMU_ and
    // LD_PRELOAD settings are dropped so that only this bench's apply.
    std::string asan_options = "ASAN_OPTIONS=";
    for (char **e = environ; *e; e++) {
        const std::string var = *e;
        if (var.rfind("ASAN_OPTIONS=", 0) == 0)
            asan_options = var + ":";
        else if (var.rfind("VXEMU_", 0) != 0 && var.rfind("LD_PRELOAD=", 0) != 0)
            env_strings.push_back(var);
    }
    // In a sanitizer build the preloaded layer comes before the ASan runtime.
    env_strings.push_back(asan_options + "verify_asan_link_order=0");
    env_strings.push_back(std::string("LD_PRELOAD=") + VX_DEVEMU);
    env_strings.push_back("VXEMU_LOG=" + log.string());
    if (eeprom_)
        env_strings.push_back("VXEMU_EEPROM=" + (dir_ / "eeprom").string());
    if (!absent_.empty())
        env_strings.push_back("VXEMU_ABSENT=" + absent_);
    if (!faults_.empty())
        env_strings.push_back("VXEMU_FAIL=" + faults_);

    std::vector<std::string> argv_strings{fs::path(program).filename().string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // The pointers refer to the strings' own buffers, so both vectors must stay unchanged until
    // the spawn. The null entry ends the list.
    auto pointers = [](std::vector<std::string> &strings) {
        std::vector<char *> p;
        for (auto &s : strings)
            p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files, not pipes, so the child cannot block on a full pipe while the parent
    // waits.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("posix_spawn " + program);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    run_result result;
    EXPECT_TRUE(WIFEXITED(wstatus)) << program << " did not exit normally";
    // A child ended by a signal gets -1, which no exit status can equal.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    std::istringstream lines(slurp(log));
    for (std::string line; std::getline(lines, line);)
        result.events.push_back(parse_event(line));
    return result;
}

// Base 16 accepts the 0x prefix of the slave address. A last argument that starts with a digit is
// a byte count and marks the frame as accepted; an error name marks it as refused.
std::vector<i2c_frame> i2c_writes(const std::vector<device_event> &events)
{
    std::vector<i2c_frame> frames;
    for (const auto &ev : named(events, "i2c-write")) {
        // args: slave, wp=N, [], count or error name
        frames.push_back({ev.t_ns, std::stoi(ev.args.at(0), nullptr, 16),
                          ev.args.at(1) == "wp=0" ? 0 : 1, ev.bytes,
                          std::isdigit(static_cast<unsigned char>(ev.args.at(3)[0])) != 0});
    }
    return frames;
}

std::vector<device_event> named(const std::vector<device_event> &events, const std::string &name)
{
    std::vector<device_event> out;
    for (const auto &ev : events)
        if (ev.name == name)
            out.push_back(ev);
    return out;
}

// Returns nanoseconds up to the next event that is not a sleep, or up to the last sleep if none
// follows. A write at 100, a sleep at 350 and a write at 360 give 260. The last event of a log
// gives 0.
uint64_t delay_after(const std::vector<device_event> &events, size_t index)
{
    // A sleep event is stamped when its sleep ends.
    uint64_t end = events.at(index).t_ns;
    for (size_t i = index + 1; i < events.size(); i++) {
        end = events[i].t_ns;
        if (events[i].name != "sleep")
            break;
    }
    return end - events[index].t_ns;
}

}  // namespace vxtest
