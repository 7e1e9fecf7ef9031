// Runs the built vxsim with a report and reads the report back.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "json.h"
#include "sandbox.h"

namespace vxsim_run {

struct Result {
    int status = -1;  // exit status, -1 when it did not end
    std::string out, err;
    json::Value report;
    bool report_ok = false;
    std::string dir;  // where the report and picture were written
    // Removes dir with the last copy of the result, also when an ASSERT
    // ends the test early.
    std::shared_ptr<void> cleanup;
};

inline std::string read_file(const std::string &path)
{
    return sandbox::read_file(path);
}

// args: vxsim's options; the report goes to a fresh directory unless
// with_report is false (dir is made all the same).
inline Result run(std::vector<std::string> args,
                  std::chrono::seconds timeout = std::chrono::seconds(300), bool with_report = true)
{
    Result r;
    char tmpl[] = "/tmp/vxsim-test-XXXXXX";
    if (!mkdtemp(tmpl))
        return r;
    r.dir = tmpl;
    r.cleanup = std::shared_ptr<void>(nullptr, [dir = r.dir](void *) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    args.insert(args.begin(), VXSIM_PATH);
    if (with_report) {
        args.push_back("--report");
        args.push_back(r.dir + "/report.json");
    }
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    sandbox::process p;
    int status = 0;
    if (p.start(VXSIM_PATH, argv.data()) && p.wait_exit(timeout, &status))
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else
        p.stop();
    r.out = p.out();
    r.err = p.err();
    json::Reader reader(read_file(r.dir + "/report.json"));
    r.report = reader.parse();
    r.report_ok = reader.ok() && r.report.kind == json::Value::Object;
    return r;
}

inline void remove(const Result &r)
{
    if (!r.dir.empty())
        std::filesystem::remove_all(r.dir);
}

inline bool has_event(const json::Value &record, const std::string &prefix)
{
    for (const json::Value &e : record["events"].a)
        if (e.s.rfind(prefix, 0) == 0)
            return true;
    return false;
}

}  // namespace vxsim_run
