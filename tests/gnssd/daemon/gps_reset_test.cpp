// The reset line's libgpiod calls, their order and the clean-up after each
// failure, against a recording stand-in for the library.
#include <string>
#include <vector>

#include <gpiod.h>
#include <gtest/gtest.h>

#include "gnssd.h"

namespace {

std::vector<std::string> calls;
std::string fail_at;  // the call that fails, or empty

// Distinct non-null handles; only their identity matters.
char chip_obj, settings_obj, line_config_obj, request_config_obj, request_obj;

// Logs the call before deciding its result, so a failing call appears in the log as well. The
// handle is the address of a char and must never be read through.
template <typename T> T *made(const char *name, char *obj)
{
    calls.push_back(name);
    return fail_at == name ? nullptr : reinterpret_cast<T *>(obj);
}

}  // namespace

extern "C" {

// Has the name and C linkage of the libgpiod function, as do those below, so the daemon's calls
// end up here and no real chip is opened.
gpiod_chip *gpiod_chip_open(const char *path)
{
    // Logged with the path but compared by the bare name, so a test can name the failing call
    // without its arguments.
    calls.push_back(std::string("chip_open ") + path);
    return fail_at == "chip_open" ? nullptr : reinterpret_cast<gpiod_chip *>(&chip_obj);
}
void gpiod_chip_close(gpiod_chip *)
{
    calls.push_back("chip_close");
}
gpiod_line_settings *gpiod_line_settings_new(void)
{
    return made<gpiod_line_settings>("settings_new", &settings_obj);
}
void gpiod_line_settings_free(gpiod_line_settings *)
{
    calls.push_back("settings_free");
}
int gpiod_line_settings_set_direction(gpiod_line_settings *, gpiod_line_direction d)
{
    calls.push_back(d == GPIOD_LINE_DIRECTION_OUTPUT ? "set_direction output"
                                                     : "set_direction other");
    return -1;  // results are not looked at
}
int gpiod_line_settings_set_output_value(gpiod_line_settings *, gpiod_line_value v)
{
    calls.push_back("set_output_value " + std::to_string(v));
    return -1;
}
gpiod_line_config *gpiod_line_config_new(void)
{
    return made<gpiod_line_config>("line_config_new", &line_config_obj);
}
void gpiod_line_config_free(gpiod_line_config *)
{
    calls.push_back("line_config_free");
}
int gpiod_line_config_add_line_settings(gpiod_line_config *, const unsigned int *offsets, size_t n,
                                        gpiod_line_settings *)
{
    // The count is logged ahead of the offset, so a request for more than one line would show.
    // Only the first offset is read, which needs n to be at least 1.
    calls.push_back("add_line_settings " + std::to_string(n) + " " + std::to_string(offsets[0]));
    return fail_at == "add_line_settings" ? -1 : 0;
}
gpiod_request_config *gpiod_request_config_new(void)
{
    return made<gpiod_request_config>("request_config_new", &request_config_obj);
}
void gpiod_request_config_free(gpiod_request_config *)
{
    calls.push_back("request_config_free");
}
void gpiod_request_config_set_consumer(gpiod_request_config *, const char *consumer)
{
    calls.push_back(std::string("set_consumer ") + consumer);
}
gpiod_line_request *gpiod_chip_request_lines(gpiod_chip *, gpiod_request_config *,
                                             gpiod_line_config *)
{
    return made<gpiod_line_request>("request_lines", &request_obj);
}
void gpiod_line_request_release(gpiod_line_request *)
{
    calls.push_back("request_release");
}
int gpiod_line_request_set_value(gpiod_line_request *, unsigned int offset, gpiod_line_value v)
{
    calls.push_back("set_value " + std::to_string(offset) + " " + std::to_string(v));
    return 0;
}

}  // extern "C"

namespace {

using v = std::vector<std::string>;

const v made_calls = {
    "chip_open /dev/gpiochip0", "settings_new",           "set_direction output",
    "set_output_value 1",       "line_config_new",        "add_line_settings 1 3",
    "request_config_new",       "set_consumer gps_reset", "request_lines",
};

// The calls up to and including the named one.
v made_until(const std::string &last)
{
    v out;
    for (const std::string &c : made_calls) {
        out.push_back(c);
        // rfind with position 0 matches only at the start, so "add_line_settings" finds
        // "add_line_settings 1 3". A name that matches nothing would return the whole list.
        if (c.rfind(last, 0) == 0)
            break;
    }
    return out;
}

// Takes a by value, so the shared made_calls stays as it is.
v concat(v a, const v &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(GpsReset, FailureFreesWhatWasMadeLatestFirst)
{
    // Each row names the failing call and the frees that must follow. The failed object itself is
    // not freed: when line_config_new fails, only the settings and the chip are. add_line_settings
    // and request_config_new share a clean-up, since the first creates no object.
    struct {
        const char *fail;
        v freed;
    } table[] = {
        {"chip_open", {}},
        {"settings_new", {"chip_close"}},
        {"line_config_new", {"settings_free", "chip_close"}},
        {"add_line_settings", {"line_config_free", "settings_free", "chip_close"}},
        {"request_config_new", {"line_config_free", "settings_free", "chip_close"}},
        {"request_lines",
         {"request_config_free", "line_config_free", "settings_free", "chip_close"}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.fail);
        // The log and the failing name are globals, so every row sets both anew.
        calls.clear();
        fail_at = row.fail;
        testing::internal::CaptureStdout();
        EXPECT_EQ(gps_reset_init(), -1);
        // The same message for every failing step, without a newline.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed requesting line gps_reset");
        EXPECT_EQ(calls, concat(made_until(row.fail), row.freed));

        // Cleared again, so the empty log shows that gps_reset_set returned before it reached the
        // library.
        calls.clear();
        EXPECT_EQ(gps_reset_set(0), -1) << "no request is held";
        EXPECT_TRUE(calls.empty());
    }
}

TEST(GpsReset, SuccessFreesTheSetUpAndKeepsTheRequest)
{
    calls.clear();
    // The failure test leaves its last name in here, which would make the request fail again.
    fail_at.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(gps_reset_init(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // No request_release in the list: the request outlives the chip handle and the set-up objects,
    // and gps_reset_set goes on using it.
    EXPECT_EQ(calls, concat(made_calls, {"request_config_free", "line_config_free", "settings_free",
                                         "chip_close"}));

    calls.clear();
    EXPECT_EQ(gps_reset_set(0), 0);
    EXPECT_EQ(gps_reset_set(1), 0);
    // The offset is the 3 configured at set-up, and the values pass through unchanged. The extra
    // parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(calls, (v{"set_value 3 0", "set_value 3 1"}));
}

}  // namespace
