// A FUSE file system that lets real processes use the simulated
// /dev/vx_pps and /sys/pps_filter. Its root holds "vx_pps" and the
// directory "pps_filter"; every open, read, write, ioctl and close becomes
// the same call on the emulation's character device or sysfs file, made by
// a user task inside the simulation. A blocking read stays blocked there
// and a signal to the caller interrupts it, as on the board.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vx::appliance {

class DeviceFs {
public:
    DeviceFs();
    ~DeviceFs();
    DeviceFs(const DeviceFs &) = delete;
    DeviceFs &operator=(const DeviceFs &) = delete;

    // Mounts at dir and starts serving; attrs are the files of pps_filter.
    bool mount(const std::string &dir, const std::vector<std::string> &attrs, std::string *why);
    // Stops serving: later requests fail, the connection is aborted, and the
    // device files still open are closed. Call from the simulation's thread.
    void unmount();
    // /dev/vx_pps openers at the moment (from the simulation's thread).
    int open_devices() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vx::appliance
