// Real time with the real programs: vxsim's own mount and IPC namespaces,
// the simulated /dev/vx_pps and /sys/pps_filter mounted in them, and the
// unchanged gnssd and chronyd running there. Everything lives and dies with
// the vxsim process: the namespaces, mounts and the NTP segment go with it.
#pragma once

#include <memory>
#include <string>

#include "appliance.h"
#include "device_fs.h"
#include "sandbox.h"

namespace vx::appliance {

class Live {
public:
    Live();
    ~Live();

    // Private namespaces with tmpfs over /dev, /var, /run and /sys. Call it
    // while the process has a single thread; false with a reason otherwise.
    bool enter(std::string *why);
    bool entered() const { return entered_; }
    // The simulated device and control files at their board paths.
    bool mount_devices(Run &run, std::string *why);
    bool has_gnssd() const;
    // gnssd and, when installed, chronyd (SHM 0 reference clock, -x).
    void start_daemons(Run &run);
    // Once a second: collects the programs' output, notes the first status
    // files and chrony samples, and notices a program that ended.
    void poll(Run &run);
    // Stops the programs and unmounts, letting the simulation run meanwhile
    // so that their pending calls complete.
    void stop(Run &run);
    // "live": {...} for the report, or empty when nothing ran.
    std::string report_json() const;
    // Removes the NTP segment and the mounts.
    void leave();

private:
    int chrony_samples() const;

    bool entered_ = false;
    bool mounted_ = false;
    bool gnssd_started_ = false, chronyd_started_ = false;
    bool gnssd_ended_ = false, chronyd_ended_ = false;
    std::string status_files_;   // JSON array text
    bool status_seen_ = false;
    int samples_ = 0;
    long polls_ = 0;
    DeviceFs fs_;
    std::unique_ptr<sandbox::process> gnssd_, chronyd_;
};

} // namespace vx::appliance
