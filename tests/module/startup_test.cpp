// vx_pps module start-up and shutdown: order, messages, LPTPM4 set-up,
// the start-up DAC frame and what each failure leaves behind.
#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <vector>

#include <linux/interrupt.h>

#include "fixture.h"

namespace {

using namespace vxtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks what loading and unloading the module do on a simulated board: the order of messages and
// calls, the timer's registers, the first DAC frame and the outcome of each injected failure.
// Tests build the board with make(), arm failures, then load. Failures fall into three groups:
// some steps are skipped and the load goes on, some end it with -EIO, and late ones undo all
// earlier steps and return their own error. The register dump is matched against this list, whose
// order counts, because tests pick entries by index.
const std::vector<std::string> kDump = {
    "register SW_PAD_CTL_PAD_GPIO_IO10 is: ",
    "register SW_MUX_CTL_PAD_PDM_BIT_STREAM1 is: ",
    "DAISY register CCMSRCGPCMIX_EXT1_CLK is: ",
    "register SC is: ",
    "register CONF is: ",
    "register C0SC is: ",
    "register MOD: ",
    "register gpio2 PDDR is: ",
    "register SW_PAD_CTL_PAD_GPIO_IO01 is: ",
    "register SW_MUX_CTL_PAD_GPIO_IO01 is: ",
};

// The dump's lines in the log, in order.
std::vector<std::string> dump_lines()
{
    std::vector<std::string> lines;
    size_t next = 0;
    for (const auto &e : sim::log()) {
        // Looks only for the next expected prefix. A missing or misplaced line stops the search
        // there, so the result is shorter than the list and callers can detect the fault by its
        // size.
        if (next < kDump.size() && e.text.starts_with(kDump[next])) {
            EXPECT_EQ(e.level, kInfo) << e.text;
            // The raw record is the text and one newline, with nothing else around it.
            EXPECT_EQ(e.raw, e.text + "\n");
            lines.push_back(e.text);
            next++;
        }
    }
    return lines;
}

// Reads a timer register as it stands at the board's present simulated time.
uint32_t tpm(vx::Board &b, uint32_t off)
{
    return b.lptpm4().read(off, b.now());
}

class Startup : public VxPps {};

TEST_F(Startup, ProbesFirstThenSetsUpEverythingInOrder)
{
    make();
    ASSERT_EQ(load(), 0);
    expect_in_order({
        "pps:  Starting pps_probe",
        "pps: pps-led GPIO acquired",
        "pps: registered LinuxPPS source",
        "PPS says hello!",
        "ppsdac: got i2c adapter 1!",
        "Initial write to DAC",
        "tpm4 clk root is: 300",
        "Found device tree node pwm4",
    });
    // The dump follows the interrupt request; the UART driver comes last.
    auto log = texts(kInfo);
    // Gives the position of the first information message with this prefix, or the log's size when
    // there is none.
    auto at = [&](std::string_view prefix) {
        auto it = std::find_if(log.begin(), log.end(),
                               [&](const std::string &t) { return t.starts_with(prefix); });
        return it - log.begin();
    };
    EXPECT_LT(at("Found device tree node pwm4"), at(kDump[0]));
    EXPECT_LT(at(kDump[9]), at("pps-uart: Initialized successfully"));
    // A missing message gets the log's size as its position and would pass the comparison above as
    // coming last. This line shows that it was really logged.
    EXPECT_LT(at("pps-uart: Initialized successfully"), long(log.size()));
    EXPECT_EQ(count("pps:  Starting pps_probe"), 1);
    EXPECT_TRUE(timing_bound());
    // Assert events only, as seconds and nanoseconds, named after the device.
    auto src = sim::pps_source("vx-pps");
    ASSERT_TRUE(src.has_value());
    EXPECT_FALSE(src->path.empty());
    // The source takes its path from the device's name, which is compared with the bound device
    // rather than with a fixed string.
    EXPECT_EQ(src->path, dev_name(&timing_device()->dev));
    EXPECT_EQ(src->mode, 0x1011);
    EXPECT_EQ(src->default_params, 0x01);
    EXPECT_FALSE(src->echo);
    EXPECT_TRUE(thread_exists("pps0-adj"));
    EXPECT_TRUE(thread_exists("pps1-adj"));
    EXPECT_TRUE(sim::sysfs_exists("pps_filter/phy_delta1"));
    EXPECT_TRUE(sim::dev_exists("/dev/vx_pps"));
    EXPECT_TRUE(sim::irq_requested(board->lptpm4_irq()));
    EXPECT_EQ(sim::irq_name(board->lptpm4_irq()), "ppstimercapture");
    EXPECT_THAT(texts(kErr), IsEmpty());
    // The LED is driven from the start, and starts dark.
    ASSERT_FALSE(board->led_changes().empty());
    EXPECT_EQ(board->led_changes().front().value, 0);
}

// The first frame sets the output to the middle of its range. The last two bytes, high byte first,
// form the code: 0x80 and 0x00 give 0x8000, or 32768, half of 65536.
TEST_F(Startup, WritesMidScaleToTheDacOnBus1)
{
    make();
    ASSERT_EQ(load(), 0);
    // Must stop the test when no frame was sent, as front() on an empty list is undefined.
    ASSERT_FALSE(board->dac_frames().empty());
    const auto &f = board->dac_frames().front();
    EXPECT_EQ(f.addr, 0x4C);
    EXPECT_THAT(f.bytes, ElementsAre(0x10, 0x80, 0x00));
    EXPECT_EQ(f.code, 0x8000);
}

TEST_F(Startup, StartsLptpm4OnTheOscillatorAndDumpsItsRegisters)
{
    make();
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(board->ccm().tpm4_mux(), 3u);  // clk_ext1
    EXPECT_EQ(board->ccm().tpm4_div(), 1u);
    EXPECT_EQ(tpm(*board, vx::tpm::SC), 0x48u);
    // The mask leaves out bit 7 and the two lowest bits, which may have either value: 0xC4 and
    // 0x44 both pass.
    EXPECT_EQ(tpm(*board, vx::tpm::C2SC) & 0x7C, 0x44u);
    // With all 32 bits set the counter uses its whole range before it wraps.
    EXPECT_EQ(tpm(*board, vx::tpm::MOD), 0xFFFFFFFFu);
    EXPECT_EQ(tpm(*board, vx::tpm::CONF), 0u);
    EXPECT_TRUE(board->lptpm4().counting());

    auto dump = dump_lines();
    // Has to hold before the lines are picked by index below.
    ASSERT_EQ(dump.size(), kDump.size());
    // The dump prints values in hexadecimal without a 0x prefix, so 48 here is the 0x48 read from
    // the register above.
    EXPECT_EQ(dump[3], "register SC is: 48");
    EXPECT_EQ(dump[4], "register CONF is: 0");
    EXPECT_EQ(dump[6], "register MOD: FFFFFFFF");
}

// Checks the unload from three sides: the messages, the kernel calls in order and the state left
// on the board. The order matters because the interrupt handler and the control files use state
// that the driver's remove frees.
TEST_F(Startup, UnloadStopsEverythingInExitOrder)
{
    make();
    ASSERT_EQ(load(), 0);
    board->run_for(3 * sim::kNsPerSec);
    // Clears the start-up messages, so that only those of the unload can match.
    sim::log_clear();
    // Records just the unload. Each entry names the function and the module that called it, which
    // tells the hooks' frees in vxpps from the calls made by vx_pps.
    sim::record_calls(true);
    ASSERT_EQ(board->unload_vx_pps(), 0);
    sim::record_calls(false);

    expect_in_order({
        "pps-uart: UART driver unloaded",
        "pps chardev: Removed",
        "PPS driver exit!",
        "All sysfs_remove_file call done",
        "kobject_put done",
        "Remove filter done",
    });
    // The driver goes after the interrupt and the control files; its remove
    // unsubscribes (the hooks free both records) before the threads stop
    // and their mailboxes are freed.
    expect_calls_in_order({
        "free_irq@vx_pps",
        "irq_dispose_mapping@vx_pps",
        "sysfs_remove_file@vx_pps",
        "kobject_put@vx_pps",
        "platform_driver_unregister@vx_pps",
        "kfree@vxpps",
        "kfree@vxpps",
        "kthread_stop@vx_pps",
        "kfifo_free@vx_pps",
        "kthread_stop@vx_pps",
        "kfifo_free@vx_pps",
    });
    // Both bits must be clear, which stops the counter. Other bits of the register are not looked
    // at.
    EXPECT_EQ(tpm(*board, vx::tpm::SC) & 0x48, 0u);
    EXPECT_EQ(tpm(*board, vx::tpm::C2SC) & 0x40, 0u);
    EXPECT_FALSE(board->lptpm4().counting());
    EXPECT_FALSE(sim::irq_requested(board->lptpm4_irq()));
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
    EXPECT_FALSE(sim::sysfs_exists("pps_filter"));
    EXPECT_FALSE(sim::dev_exists("/dev/vx_pps"));
    EXPECT_FALSE(thread_exists("pps0-adj"));
    EXPECT_FALSE(timing_bound());
    EXPECT_THAT(sim::leaks(), IsEmpty());

    // The hooks call nothing of the unloaded module.
    board->run_for(2 * sim::kNsPerSec);
    // The PHYs go on capturing after the unload, so the hooks did run during these two seconds
    // with the module gone.
    EXPECT_THAT(board->phc_captures(0), ::testing::Not(IsEmpty()));
}

struct IrqCase {
    const char *name;
    bool pwm4_node;
    bool pwm4_irq;
    // Kernel function to fail during the load, or null for none.
    const char *fail;
    std::vector<std::string> messages;
    // Whether the timer ends up running. The expected register value, the dump and its size all
    // follow from this.
    bool counting;
    bool owned_elsewhere = false;  // another driver holds the interrupt
};
void PrintTo(const IrqCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupIrq : public VxPps, public ::testing::WithParamInterface<IrqCase> {
protected:
    static irqreturn_t other_handler(int, void *) { return IRQ_HANDLED; }
    // Only its address matters: the same pointer has to be given when the interrupt is requested
    // and when it is freed. As a fixture member it lives as long as the test needs it.
    int other_owner = 0;  // dev_id of the other driver
};

// The capture interrupt is not essential: the load succeeds without it and the stream device
// appears. How far the timer gets depends on the step that fails.
TEST_P(StartupIrq, GoesOnWithoutTheCaptureInterrupt)
{
    const IrqCase &c = GetParam();
    vx::BoardOptions opt;
    opt.pwm4_node = c.pwm4_node;
    opt.pwm4_irq = c.pwm4_irq;
    make(opt);
    // Negative when the board has no such interrupt, hence the range check before it is used
    // below.
    const int irq = board->lptpm4_irq();
    if (c.owned_elsewhere) {
        int rc = -1;
        sim::call("other", [&] {
            // Requested without the shared flag, so the kernel refuses any second handler, and the
            // module's own request fails with no injected error.
            rc = request_threaded_irq(irq, other_handler, nullptr, 0, "other", &other_owner);
        });
        ASSERT_EQ(rc, 0);
    }
    if (c.fail)
        sim::fail(c.fail);
    sim::record_calls(true);
    ASSERT_EQ(load(), 0);
    sim::record_calls(false);

    expect_in_order(c.messages);
    // A mapping vx_pps does not use is not its to dispose of.
    EXPECT_THAT(calls(), ::testing::Not(::testing::Contains("irq_dispose_mapping@vx_pps")));
    // Without a mapped interrupt the set-up stops before the counter is started and SC stays at
    // 0x40. When only the request fails the counter is started all the same, which adds 0x08 and
    // gives 0x48.
    EXPECT_EQ(tpm(*board, vx::tpm::SC), c.counting ? 0x48u : 0x40u);
    EXPECT_EQ(board->lptpm4().counting(), c.counting);
    EXPECT_EQ(dump_lines().size(), c.counting ? kDump.size() : 0u);
    if (c.counting) {
        EXPECT_EQ(dump_lines().at(3), "register SC is: 48");
    }
    // After the failure the line may be held only by the other driver, if there is one.
    EXPECT_EQ(irq >= 0 && sim::irq_requested(irq), c.owned_elsewhere);
    EXPECT_TRUE(sim::dev_exists("/dev/vx_pps"));
    EXPECT_EQ(board->unload_vx_pps(), 0);
    if (c.owned_elsewhere) {
        // The unload must not free an interrupt the module never got, so the other driver still
        // holds it and frees it itself.
        EXPECT_EQ(sim::irq_name(irq), "other");
        sim::call("other", [&] { free_irq(irq, &other_owner); });
    }
}

// The first two cases stop at the mapping and leave the timer stopped. The last two get past it
// and fail at the request, once by injection and once because the line is taken.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartupIrq,
    ::testing::Values(IrqCase{"NoPwm4Node",
                              false,
                              true,
                              nullptr,
                              {"Device tree node pwm4 is not defined in DTS", "Failed to map IRQ"},
                              false},
                      IrqCase{"Pwm4WithoutInterrupt",
                              true,
                              false,
                              nullptr,
                              {"Found device tree node pwm4", "Failed to map IRQ"},
                              false},
                      IrqCase{"RequestFails",
                              true,
                              true,
                              "request_threaded_irq",
                              {"Found device tree node pwm4", "Failed to request interrupt line"},
                              true},
                      IrqCase{"HeldByAnotherDriver",
                              true,
                              true,
                              nullptr,
                              {"Found device tree node pwm4", "Failed to request interrupt line"},
                              true,
                              true}),
    [](const auto &info) { return std::string(info.param.name); });

struct DacCase {
    const char *name;
    bool bus1;
    const char *fail;
    std::vector<std::string> messages;
};
void PrintTo(const DacCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupDac : public VxPps, public ::testing::WithParamInterface<DacCase> {};

// The DAC client is required, unlike the capture interrupt. Its absence ends the load with -EIO,
// and the platform driver and its probed device, which came first, are taken down again.
TEST_P(StartupDac, FailsWithEioAndLeavesNothing)
{
    const DacCase &c = GetParam();
    vx::BoardOptions opt;
    opt.i2c_bus1 = c.bus1;
    make(opt);
    if (c.fail)
        sim::fail(c.fail);
    EXPECT_EQ(load(), -EIO);
    expect_in_order(c.messages);
    EXPECT_FALSE(sim::module_loaded("vx_pps"));
    EXPECT_FALSE(sim::sysfs_exists("pps_filter"));
    EXPECT_FALSE(timing_bound());
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
    EXPECT_TRUE(board->dac_frames().empty());
}

// In both cases the error is logged at each level on its way up. Only the first message tells a
// missing bus from a client that could not be created.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartupDac,
    ::testing::Values(DacCase{"NoBus1",
                              false,
                              nullptr,
                              {"ppsdac: unable to get i2c adapter 1",
                               "unable to allocate dac client", "unable to allocate i2c clients"}},
                      DacCase{"ClientFails",
                              true,
                              "i2c_new_client_device",
                              {"ppsdac: got i2c adapter 1!", "unable to allocate dac client",
                               "unable to allocate i2c clients"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Startup, PlatformDriverRegistrationFailureEndsWithEio)
{
    make();
    sim::fail("__platform_driver_register");
    EXPECT_EQ(load(), -EIO);
    EXPECT_GE(find("unable to register pps driver", kInfo), 0);
    // The greeting follows the driver's registration, so its absence shows that start-up went no
    // further.
    EXPECT_EQ(find("PPS says hello!"), -1);
    EXPECT_FALSE(sim::module_loaded("vx_pps"));
}

// Arms two unrelated failures in one load, neither of which may end it. The -121 in the message is
// -EREMOTEIO from the transfer.
TEST_F(Startup, GoesOnWhenTheDacWriteOrTheControlFilesFail)
{
    make();
    sim::fail("i2c_transfer", 1, 1, -EREMOTEIO);
    sim::fail("kobject_create_and_add");
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("ppsdac: unable to send data to device: -121", kInfo), 0);
    EXPECT_GE(find("pps: kobject_create_and_add failed", kErr), 0);
    EXPECT_FALSE(sim::sysfs_exists("pps_filter"));
    EXPECT_TRUE(board->lptpm4().counting());
    EXPECT_TRUE(sim::dev_exists("/dev/vx_pps"));
}

TEST_F(Startup, LeavesOutAControlFileThatCannotBeCreated)
{
    make();
    // The 14th file created is phy_delta1. The number depends on the order in which the module
    // creates its control files and has to change when a file is added before this one.
    sim::fail("sysfs_create_file", 14);
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("Cannot create sysfs file delta1......", kInfo), 0);
    EXPECT_FALSE(sim::sysfs_exists("pps_filter/phy_delta1"));
    // Only the failing file is left out: creation carries on with the next.
    EXPECT_TRUE(sim::sysfs_exists("pps_filter/phy_delta2"));
}

// Without the registers the whole timer part is skipped: no clock set-up, no interrupt and no
// dump. The rest of the module still loads.
TEST_F(Startup, UnmappableRegistersLeaveTheTimerUntouched)
{
    make();
    sim::fail("ioremap");  // LPTPM4, the first block
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("pps: unable to map LPTPM4 registers", kErr), 0);
    EXPECT_EQ(find("tpm4 clk root is: 300"), -1);
    EXPECT_EQ(find("Found device tree node pwm4"), -1);
    EXPECT_TRUE(dump_lines().empty());
    EXPECT_FALSE(board->lptpm4().counting());
    EXPECT_FALSE(sim::irq_requested(board->lptpm4_irq()));
    EXPECT_TRUE(sim::dev_exists("/dev/vx_pps"));
}

// Here the registers are mapped but writes do not take effect. The set-up is given up with an
// error before the interrupt is looked for, and the load still succeeds.
TEST_F(Startup, Lptpm4ThatNeverTakesItsSetUpIsLeftStopped)
{
    vx::BoardOptions opt;
    opt.ext_clock = false;  // no clock reaches clk_ext1: the timer takes no writes
    make(opt);
    ASSERT_EQ(load(), 0);
    EXPECT_GE(find("pps: LPTPM4 does not take its set-up, left stopped", kErr), 0);
    EXPECT_EQ(find("Found device tree node pwm4"), -1);
    EXPECT_TRUE(dump_lines().empty());
    EXPECT_EQ(tpm(*board, vx::tpm::SC), 0u);
    EXPECT_FALSE(board->lptpm4().counting());
    EXPECT_FALSE(sim::irq_requested(board->lptpm4_irq()));
    EXPECT_TRUE(sim::dev_exists("/dev/vx_pps"));
    EXPECT_TRUE(timing_bound());
}

struct LateCase {
    const char *name;
    const char *fail;
    // Serves twice: it is the error injected into the step and the result expected from the load,
    // so the module has to pass it on unchanged.
    int err;
    std::string message;
    int level;
};
void PrintTo(const LateCase &c, std::ostream *os)
{
    *os << c.name;
}

class StartupLate : public VxPps, public ::testing::WithParamInterface<LateCase> {};

// Steps after the interrupt undo everything in exit order.
TEST_P(StartupLate, UndoesEverything)
{
    const LateCase &c = GetParam();
    make();
    // The probe's two mailboxes come first.
    sim::fail(c.fail, std::string(c.fail) == "kfifo_alloc" ? 3 : 1, 1, c.err);
    EXPECT_EQ(load(), c.err);
    EXPECT_GE(find(c.message, c.level), 0) << ::testing::PrintToString(texts());
    // The two messages logged at the end of a normal unload are missing when a failed start-up
    // undoes itself, although the control files are removed with their usual message.
    EXPECT_EQ(find("PPS driver exit!"), -1);
    EXPECT_EQ(find("Remove filter done"), -1);
    EXPECT_GE(find("All sysfs_remove_file call done"), 0);

    EXPECT_FALSE(sim::module_loaded("vx_pps"));
    EXPECT_FALSE(sim::dev_exists("/dev/vx_pps"));
    EXPECT_FALSE(sim::sysfs_exists("pps_filter"));
    EXPECT_FALSE(sim::irq_requested(board->lptpm4_irq()));
    EXPECT_FALSE(timing_bound());
    EXPECT_FALSE(sim::pps_source_registered("vx-pps"));
    EXPECT_FALSE(thread_exists("pps0-adj"));
    EXPECT_FALSE(board->lptpm4().counting());
    EXPECT_THAT(sim::leaks(), IsEmpty());
}

// Each case fails one later step, so the amount to undo differs. The numbers in the messages are
// the injected errors: -12 is -ENOMEM and -22 is -EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartupLate,
    ::testing::Values(
        LateCase{"LineFifo", "kfifo_alloc", -ENOMEM, "pps: kfifo_alloc failed: -12", kErr},
        LateCase{"Region", "alloc_chrdev_region", -EBUSY,
                 "pps chardev: Failed to allocate major number", kErr},
        LateCase{"Cdev", "cdev_add", -ENOMEM, "pps chardev: Failed to add cdev", kErr},
        LateCase{"Class", "class_create", -ENOMEM, "pps chardev: Failed to create class", kErr},
        LateCase{"Device", "device_create", -ENOMEM, "pps chardev: Failed to create device", kErr},
        LateCase{"UartDriver", "__serdev_device_driver_register", -EINVAL,
                 "pps-uart: driver register code: -22", kErr}),
    [](const auto &info) { return std::string(info.param.name); });

// An open stream device keeps the module loaded and also shuts out a second reader. Both refusals
// give -EBUSY.
TEST_F(Startup, UnloadIsRefusedWhileTheStreamDeviceIsOpen)
{
    make();
    ASSERT_EQ(load(), 0);
    int err = 0;
    auto f = board->open_vx_pps(O_RDONLY, &err);
    ASSERT_TRUE(f) << err;
    auto second = board->open_vx_pps(O_RDONLY, &err);
    EXPECT_FALSE(second);
    EXPECT_EQ(err, -EBUSY);

    EXPECT_EQ(board->unload_vx_pps(), -EBUSY);
    EXPECT_TRUE(sim::module_loaded("vx_pps"));
    // The refused unload must not have begun any shutdown, so the timer is still counting.
    EXPECT_TRUE(board->lptpm4().counting());

    EXPECT_EQ(f->close(), 0);
    // Closing the file gives up the last hold on the module, and the same unload now succeeds.
    EXPECT_EQ(board->unload_vx_pps(), 0);
}

}  // namespace
