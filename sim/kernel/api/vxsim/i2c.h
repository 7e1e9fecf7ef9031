/* SPDX-License-Identifier: GPL-2.0 */
/* Kernel emulation: I2C. */
#ifndef VXSIM_I2C_H
#define VXSIM_I2C_H

#include <vxsim/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- I2C ---- */
#define I2C_NAME_SIZE 20
#define I2C_M_RD 0x0001
#define I2C_M_TEN 0x0010
#define I2C_M_DMA_SAFE 0x0200
#define I2C_M_RECV_LEN 0x0400
#define I2C_M_NO_RD_ACK 0x0800
#define I2C_M_IGNORE_NAK 0x1000
#define I2C_M_REV_DIR_ADDR 0x2000
#define I2C_M_NOSTART 0x4000
#define I2C_M_STOP 0x8000
#define I2C_CLIENT_TEN 0x10
/* One segment of a transfer. The size of buf is known from len alone, and len has 16 bits, so a
   segment holds at most 65535 bytes. */
struct i2c_msg {
	__u16 addr;
	__u16 flags;
	__u16 len;
	__u8 *buf;
};
struct i2c_adapter {
	struct module *owner;
	/* The underscore keeps the header usable from C++, where class is a keyword. */
	unsigned int class_;
	const void *algo;
	void *algo_data;
	int timeout;
	int retries;
	struct device dev;
	int nr;
	char name[48];
	void *__vx;
};
struct i2c_client {
	/* I2C_CLIENT_TEN and I2C_M_TEN are both 0x10, so the ten-bit address flag means the same here
	   and in i2c_msg.flags. */
	unsigned short flags;
	unsigned short addr;
	/* Room for 19 characters and the terminating NUL. */
	char name[I2C_NAME_SIZE];
	struct i2c_adapter *adapter;
	struct device dev;
	int init_irq;
	int irq;
	void *__vx;
};
struct i2c_board_info {
	char type[I2C_NAME_SIZE];
	unsigned short flags;
	unsigned short addr;
	const char *dev_name;
	void *platform_data;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	const void *swnode;
	const struct resource *resources;
	unsigned int num_resources;
	int irq;
};
/* Expands to two designated initialisers without braces, so it must stand inside a braced
   i2c_board_info initialiser, where more fields may follow it. */
#define I2C_BOARD_INFO(dev_type, dev_addr) .type = dev_type, .addr = (dev_addr)
struct i2c_adapter *i2c_get_adapter(int nr);
void i2c_put_adapter(struct i2c_adapter *adap);
struct i2c_client *i2c_new_client_device(struct i2c_adapter *adap,
					 struct i2c_board_info const *info);
void i2c_unregister_device(struct i2c_client *client);
int i2c_transfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num);
int i2c_transfer_buffer_flags(const struct i2c_client *client, char *buf, int count, u16 flags);

#ifdef __cplusplus
}
#endif
#endif
