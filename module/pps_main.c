// SPDX-License-Identifier: GPL-2.0+
/*
 * vx_pps: module start-up and shutdown, LPTPM4 set-up.
 */

#include <linux/i2c.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_irq.h>
#include <linux/platform_device.h>

#include "vx_pps.h"

/*
 * Reads allowed for LPTPM4 to take a set-up write. The timer follows
 * within a few clocks; never acknowledging means no clock reaches it.
 */
#define LPTPM4_WAIT_READS	2000

// Holds the reference from i2c_get_adapter(). NULL means none is held, so pps_dac_exit() can run
// whether or not the DAC was set up.
static struct i2c_adapter *adapter_1;
static const struct i2c_board_info board_info = {
	I2C_BOARD_INFO("ti-dac8571-pps", 0x4C),
};

// Either NULL or a registered client: pps_dac_init() turns an error pointer into NULL, so a plain
// NULL test is enough before unregistering.
struct i2c_client *dac_client;
void __iomem *reg_base_lptpm4;
static void __iomem *reg_base_ccm;
static void __iomem *reg_base_iomuxc;
static void __iomem *reg_base_gpio2;
static struct device_node *tpm_np;
// Stays -1 until request_threaded_irq() succeeds; pps_free_irq() frees nothing while it is
// negative.
int pps_irq = -1;

static const struct {
	void __iomem **base;
	phys_addr_t phys;
	const char *name;
} pps_reg_blocks[] = {
	{ &reg_base_lptpm4, LPTPM4_BASE, "LPTPM4" },
	{ &reg_base_ccm, CCM_BASE, "CCM" },
	{ &reg_base_iomuxc, IOMUXC_BASE, "IOMUXC" },
	{ &reg_base_gpio2, GPIO2_BASE, "GPIO2" },
};

// Holds the address of each base variable, not its value, because the bases are known only after
// pps_map_registers() has run.
static const struct {
	void __iomem **base;
	u32 offset;
	const char *text;	/* the value follows in hex */
} pps_reg_dump[] = {
	{ &reg_base_iomuxc, 0x1E8, "register SW_PAD_CTL_PAD_GPIO_IO10 is: " },
	{ &reg_base_iomuxc, 0x198, "register SW_MUX_CTL_PAD_PDM_BIT_STREAM1 is: " },
	{ &reg_base_iomuxc, 0x368, "DAISY register CCMSRCGPCMIX_EXT1_CLK is: " },
	{ &reg_base_lptpm4, LPTPM4_SC, "register SC is: " },
	{ &reg_base_lptpm4, LPTPM4_CONF, "register CONF is: " },
	{ &reg_base_lptpm4, LPTPM4_C0SC, "register C0SC is: " },
	{ &reg_base_lptpm4, LPTPM4_MOD, "register MOD: " },
	{ &reg_base_gpio2, GPIO_PDDR, "register gpio2 PDDR is: " },
	{ &reg_base_iomuxc, 0x1C4, "register SW_PAD_CTL_PAD_GPIO_IO01 is: " },
	{ &reg_base_iomuxc, 0x14, "register SW_MUX_CTL_PAD_GPIO_IO01 is: " },
};

// On failure this drops the adapter reference itself, so pps_init() does not call pps_dac_exit()
// on that path.
static int pps_dac_init(void)
{
	adapter_1 = i2c_get_adapter(1);
	if (adapter_1) {
		pr_info("ppsdac: got i2c adapter 1!\n");
		dac_client = i2c_new_client_device(adapter_1, &board_info);
		if (!IS_ERR(dac_client))
			return 0;
		dac_client = NULL;
	} else {
		pr_info("ppsdac: unable to get i2c adapter 1\n");
	}

	pr_info("unable to allocate dac client\n");
	pr_info("unable to allocate i2c clients\n");
	if (adapter_1) {
		i2c_put_adapter(adapter_1);
		adapter_1 = NULL;
	}
	return -EIO;
}

static void pps_dac_exit(void)
{
	if (dac_client) {
		i2c_unregister_device(dac_client);
		dac_client = NULL;
	}
	if (adapter_1) {
		i2c_put_adapter(adapter_1);
		adapter_1 = NULL;
	}
}

/* Maps every block; false when any one cannot be mapped. */
static bool pps_map_registers(void)
{
	bool ok = true;
	unsigned int i;

	// A failed block does not end the loop, so one load logs every block that cannot be mapped.
	// Those that were mapped stay so until pps_unmap_registers().
	for (i = 0; i < ARRAY_SIZE(pps_reg_blocks); i++) {
		*pps_reg_blocks[i].base = ioremap(pps_reg_blocks[i].phys,
						  PPS_REG_BLOCK_SIZE);
		if (!*pps_reg_blocks[i].base) {
			pr_err("pps: unable to map %s registers\n",
			       pps_reg_blocks[i].name);
			ok = false;
		}
	}
	return ok;
}

static void pps_unmap_registers(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(pps_reg_blocks); i++) {
		if (*pps_reg_blocks[i].base) {
			iounmap(*pps_reg_blocks[i].base);
			*pps_reg_blocks[i].base = NULL;
		}
	}
}

/* Writes the register again before every read until the field reads want. */
static bool lptpm4_write_until(u32 offset, u32 val, u32 mask, u32 want)
{
	unsigned int i;

	for (i = 0; i < LPTPM4_WAIT_READS; i++) {
		writel(val, reg_base_lptpm4 + offset);
		if ((readl(reg_base_lptpm4 + offset) & mask) == want)
			return true;
	}
	return false;
}

/* Stops the counter and sets channel 2 to capture rising edges. */
static bool lptpm4_setup(void)
{
	u32 capture = LPTPM4_CNSC_ELSA;

	writel(0, reg_base_lptpm4 + LPTPM4_SC);
	writel(0, reg_base_lptpm4 + LPTPM4_CONF);
	// Each step must read back before the next is tried, and the first failure skips the rest. The
	// channel mode passes through 0 before capture is selected. The full modulo is what lets
	// pps_measure() subtract across a wrap: from 0xFFFFFF00 to 0x017D7740 still gives 25,000,000.
	if (!lptpm4_write_until(LPTPM4_C2SC, 0, LPTPM4_CNSC_MODE, 0) ||
	    !lptpm4_write_until(LPTPM4_C2SC, capture, LPTPM4_CNSC_MODE,
				capture) ||
	    !lptpm4_write_until(LPTPM4_MOD, LPTPM4_MOD_FULL, LPTPM4_MOD_FULL,
				LPTPM4_MOD_FULL)) {
		pr_err("pps: LPTPM4 does not take its set-up, left stopped\n");
		return false;
	}
	// The interrupts are enabled only after the mode has been read back; the counter itself stays
	// stopped until pps_timer_init() sets its count mode.
	writel(capture | LPTPM4_CNSC_CHIE, reg_base_lptpm4 + LPTPM4_C2SC);
	writel(LPTPM4_SC_TOIE, reg_base_lptpm4 + LPTPM4_SC);
	return true;
}

/* False when there is no interrupt to take: the counter then stays off. */
static bool pps_request_irq(void)
{
	// 0 stands for no interrupt, so a missing node and a failed mapping both end in the check
	// below.
	int irq = 0;
	int ret;

	tpm_np = of_find_node_by_name(NULL, "pwm4");
	if (tpm_np) {
		pr_info("Found device tree node pwm4\n");
		irq = irq_of_parse_and_map(tpm_np, 0);
	} else {
		pr_info("Device tree node pwm4 is not defined in DTS\n");
	}
	if (irq <= 0) {
		pr_info("Failed to map IRQ\n");
		return false;
	}

	/*
	 * A failed request keeps the mapping: it is shared with whoever holds
	 * the interrupt, and disposing of it would tear that down.
	 */
	ret = request_threaded_irq(irq, timer_irq, NULL, IRQF_TIMER,
				   "ppstimercapture", NULL);
	if (ret)
		pr_info("Failed to request interrupt line\n");
	else
		pps_irq = irq;
	// Also reached when the request was refused: the counter is then started with pps_irq still
	// -1.
	return true;
}

static void pps_free_irq(void)
{
	if (pps_irq >= 0) {
		// A handler still running is waited for, and the mapping is disposed of only after the
		// handler is freed.
		synchronize_irq(pps_irq);
		free_irq(pps_irq, NULL);
		irq_dispose_mapping(pps_irq);
		pps_irq = -1;
	}
	if (tpm_np) {
		// Drops the reference that of_find_node_by_name() took, which is held even when no
		// interrupt could be mapped.
		of_node_put(tpm_np);
		tpm_np = NULL;
	}
}

static void pps_dump_registers(void)
{
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(pps_reg_dump); i++)
		pr_info("%s%X\n", pps_reg_dump[i].text,
			readl(*pps_reg_dump[i].base + pps_reg_dump[i].offset));
}

// Returns nothing, so a timer that cannot be set up does not fail the module load; the counter is
// just left off.
static void pps_timer_init(void)
{
	if (!pps_map_registers())
		return;

	// The clock root is chosen before lptpm4_setup(), whose read-backs succeed only when a clock
	// reaches the timer.
	writel(CCM_ROOT_MUX_CLK_EXT1, reg_base_ccm + CCM_TPM4_ROOT);
	pr_info("tpm4 clk root is: %X\n", readl(reg_base_ccm + CCM_TPM4_ROOT));

	if (!lptpm4_setup() || !pps_request_irq())
		return;

	// Counting starts last, once the channel is set up and the interrupt has been requested.
	writel(LPTPM4_SC_TOIE | LPTPM4_SC_CMOD_INC,
	       reg_base_lptpm4 + LPTPM4_SC);
	pps_dump_registers();
}

static void pps_timer_stop(void)
{
	u32 val;

	// NULL when this block could not be mapped, or was never reached by start-up.
	if (!reg_base_lptpm4)
		return;
	val = readl(reg_base_lptpm4 + LPTPM4_C2SC);
	writel(val & ~LPTPM4_CNSC_CHIE, reg_base_lptpm4 + LPTPM4_C2SC);
	val = readl(reg_base_lptpm4 + LPTPM4_SC);
	writel(val & ~(LPTPM4_SC_TOIE | LPTPM4_SC_CMOD_INC),
	       reg_base_lptpm4 + LPTPM4_SC);
}

/* Exit from "PPS driver exit!" on; start-up's undo runs it silently. */
static void pps_teardown(bool exiting)
{
	if (exiting)
		pr_info("PPS driver exit!\n");
	// The order matters: timer_irq() reads the timer's registers and queues DAC work, so the timer
	// is silenced and the handler freed before the DAC client and the mappings go.
	pps_timer_stop();
	pps_free_irq();
	pps_sysfs_remove_filter();
	if (exiting)
		pr_info("Remove filter done\n");
	platform_driver_unregister(&pps_driver);
	pps_dac_exit();
	pps_unmap_registers();
}

static int __init pps_init(void)
{
	int ret;

	if (platform_driver_register(&pps_driver)) {
		pr_info("unable to register pps driver\n");
		return -EIO;
	}
	pr_info("PPS says hello!\n");
	pps_sysfs_create_filter();

	ret = pps_dac_init();
	if (ret) {
		pps_sysfs_remove_filter();
		platform_driver_unregister(&pps_driver);
		return ret;
	}
	pr_info("Initial write to DAC\n");
	// Mid-scale, one code above the 0x7FFF that pps_dac_code() gives for an integrator of 0. It
	// needs dac_client, so it follows pps_dac_init().
	dac_write(0x8000);

	pps_timer_init();

	ret = pps_fifo_init();
	if (ret)
		goto err_teardown;
	ret = chardev_init();
	if (ret)
		goto err_fifo_exit;
	ret = pps_uart_init();
	if (ret)
		goto err_chardev_exit;
	return 0;

// The labels fall through and undo the steps in reverse. If chardev_init() fails, for example, the
// jump to err_fifo_exit runs pps_fifo_exit() and the teardown but not chardev_exit().
err_chardev_exit:
	chardev_exit();
err_fifo_exit:
	pps_fifo_exit();
err_teardown:
	pps_teardown(false);
	return ret;
}

static void __exit pps_exit(void)
{
	pps_uart_exit();
	chardev_exit();
	pps_fifo_exit();
	pps_teardown(true);
}

module_init(pps_init);
module_exit(pps_exit);

MODULE_DESCRIPTION("GNSS-disciplined oscillator, PPS source and PHY clock steering");
MODULE_LICENSE("GPL");
