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

// Seconds from a pulse to gnssd's sample of that second, as on the board:
// the receiver starts its sentences 80 ms after the edge, and the ZDA that
// closes them is in 38 ms later at the 115200 baud vx_pps sets. Reads
// through FUSE add a host-dependent part on top, more on a busy PC.
inline constexpr double kGnssSampleLatencyS = 0.1178;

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
    // chronyd found on PATH (empty: not there).
    bool has_chronyd() const { return !chronyd_path_.empty(); }
    // gnssd and, when installed, chronyd (-x): SHM 0 for gnssd's time of
    // day, offset by kGnssSampleLatencyS and not selectable, and the
    // simulated pulse through a SOCK reference clock locked to it.
    void start_daemons(Run &run);
    // Once a second: collects the programs' output, notes the first status
    // files and chrony samples, and notices a program that ended.
    void poll(Run &run);
    // Stops the programs and unmounts, letting the simulation run meanwhile
    // so that their pending calls complete.
    void stop(Run &run);
    // "live": {...} for the report, or empty when nothing ran.
    std::string report_json() const;
    // chrony's view at the end, for the summary; empty when it did not run.
    std::string summary_text() const;
    // Removes the NTP segment and the mounts.
    void leave();

private:
    void read_chrony_log();
    std::optional<double> gnss_offset() const;
    void send_pulse(int64_t ago_ns);
    void ask_chrony();

    bool entered_ = false;
    bool mounted_ = false;
    bool gnssd_started_ = false, chronyd_started_ = false;
    bool gnssd_ended_ = false, chronyd_ended_ = false;
    std::string status_files_;  // JSON array text
    bool status_seen_ = false;
    int samples_ = 0, pulse_samples_ = 0;
    static constexpr size_t kKeptOffsets = 64;
    double gnss_offsets_[kKeptOffsets] = {};
    long gnss_next_ = 0;
    long polls_ = 0;
    std::string chronyd_path_;
    int pulse_fd_ = -1;
    long pulses_sent_ = 0;
    // chronyc tracking at the end: reference, offset (s), frequency (ppm).
    std::string chrony_ref_;
    std::optional<double> chrony_offset_s_, chrony_freq_ppm_;
    std::string ended_[2];  // how gnssd and chronyd ended, when they did on their own
    DeviceFs fs_;
    std::unique_ptr<sandbox::process> gnssd_, chronyd_;
};

}  // namespace vx::appliance
