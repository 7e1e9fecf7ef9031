// SPDX-License-Identifier: GPL-2.0
/*
 * Test client on the GNSS UART: opens the port at "current-speed" (9600
 * when absent), asks the receiver for 115200 twice, moves the port there
 * and keeps every byte it receives.
 */
#include <linux/module.h>
#include <linux/of.h>
#include <linux/serdev.h>
#include <linux/string.h>

// Records what arrives on the serial port in one fixed buffer, after a probe that sends the speed
// command and changes the port's speed. The buffer, its length and the callback count are not
// static, so that a test can find them by symbol name.
#define RX_MAX 65536

unsigned char uart_client_rx[RX_MAX];
size_t uart_client_rx_len;
size_t uart_client_calls;

static const unsigned char pmtk251[] = "$PMTK251,115200*1F\r\n";

static int uart_client_receive(struct serdev_device *serdev, const unsigned char *buf,
			       size_t n)
{
	// Nothing wraps: once 65536 bytes are stored, room is 0 and the callback reports that it took
	// none.
	size_t room = RX_MAX - uart_client_rx_len;

	uart_client_calls++;

	if (n > room)
		n = room;
	memcpy(uart_client_rx + uart_client_rx_len, buf, n);
	uart_client_rx_len += n;
	return n;
}

static const struct serdev_device_ops uart_client_ops = {
	.receive_buf = uart_client_receive,
	.write_wakeup = serdev_device_write_wakeup,
};

static int uart_client_probe(struct serdev_device *serdev)
{
	u32 speed = 0;
	int ret;

	// A missing property leaves speed at 0, which selects 9600 below.
	of_property_read_u32(serdev->dev.of_node, "current-speed", &speed);
	serdev_device_set_client_ops(serdev, &uart_client_ops);
	ret = serdev_device_open(serdev);
	if (ret)
		return ret;
	serdev_device_set_baudrate(serdev, speed ? speed : 9600);
	// The size less one keeps the string's terminating NUL off the wire.
	serdev_device_write(serdev, pmtk251, sizeof(pmtk251) - 1, 50);
	serdev_device_write(serdev, pmtk251, sizeof(pmtk251) - 1, 50);
	// Comes after both writes, since they must go out at the old speed.
	serdev_device_set_baudrate(serdev, 115200);
	return 0;
}

static void uart_client_remove(struct serdev_device *serdev)
{
	serdev_device_close(serdev);
}

static const struct of_device_id uart_client_of_match[] = {
	{ .compatible = "veltrosa,pps-uart" },
	{ }
};

static struct serdev_device_driver uart_client_driver = {
	.driver = {
		.name = "uart-client",
		.of_match_table = uart_client_of_match,
	},
	.probe = uart_client_probe,
	.remove = uart_client_remove,
};
module_serdev_device_driver(uart_client_driver);

MODULE_LICENSE("GPL");
