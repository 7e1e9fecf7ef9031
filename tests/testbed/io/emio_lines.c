// SPDX-License-Identifier: GPL-2.0
/*
 * A serial client that cuts what the receiver sends into lines. Built with
 * EMIO_BUG, it takes each receive call for one whole line.
 */
#include <linux/module.h>
#include <linux/of.h>
#include <linux/serdev.h>
#include <linux/string.h>

// Gathers serial bytes into zero-terminated lines, kept in emio_lines and counted by
// emio_line_count. Without EMIO_BUG, bytes collect in partial across receive calls, so a line may
// arrive in pieces, and a newline passes them to line_done. Lines past MAX_LINES are dropped.
#define MAX_LINES 256
#define LINE_LEN 128

char emio_lines[MAX_LINES][LINE_LEN];
int emio_line_count;
static char partial[LINE_LEN];
static size_t partial_len;

static void line_done(const char *s, size_t n)
{
	if (emio_line_count >= MAX_LINES)
		return;
	// Leaves room for the terminating zero: a full 128-byte partial is stored as its first 127
	// bytes.
	n = min_t(size_t, n, LINE_LEN - 1);
	memcpy(emio_lines[emio_line_count], s, n);
	emio_lines[emio_line_count++][n] = 0;
}

static int lines_receive(struct serdev_device *serdev, const unsigned char *buf, size_t count)
{
	size_t i;

#ifdef EMIO_BUG
	line_done(buf, count);
	return count;
#endif
	for (i = 0; i < count; i++) {
		if (partial_len < LINE_LEN)
			partial[partial_len++] = buf[i];
		if (buf[i] == '\n') {
			line_done(partial, partial_len);
			partial_len = 0;
		}
	}
	return i;
}

static const struct serdev_device_ops lines_ops = {
	.receive_buf = lines_receive,
	.write_wakeup = serdev_device_write_wakeup,
};

static int lines_probe(struct serdev_device *serdev)
{
	int ret;

	// The callbacks must be in place before the open, because bytes can arrive as soon as the port
	// is open.
	serdev_device_set_client_ops(serdev, &lines_ops);
	ret = devm_serdev_device_open(&serdev->dev, serdev);
	if (ret)
		return ret;
	serdev_device_set_baudrate(serdev, 9600);
	return 0;
}

static const struct of_device_id lines_of_match[] = {
	{ .compatible = "veltrosa,pps-uart" },
	{ }
};

static struct serdev_device_driver lines_driver = {
	.driver = { .name = "emio-lines", .of_match_table = lines_of_match },
	.probe = lines_probe,
};

module_serdev_device_driver(lines_driver);
MODULE_LICENSE("GPL");
