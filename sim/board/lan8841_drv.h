/* C interface of the LAN8841 driver stand-in (lan8841_drv.c). Only forward
 * declarations here, so the C++ board need not see kernel headers. */
#ifndef VX_LAN8841_DRV_H
#define VX_LAN8841_DRV_H


#ifdef __cplusplus
extern "C" {
#endif

struct phy_device;
struct ptp_clock_info;
struct vx_lan8841;

/* The clock itself, served by the board's model. */
struct vx_lan8841_clock {
	void *ctx;
	/* The time as the caller passed it, not normalised. */
	void (*set)(void *ctx, long long sec, long nsec);
	void (*step)(void *ctx, long long delta_ns);
	long long (*get)(void *ctx);
	/* Sees every enable request; a non-zero result fails it with that error. */
	int (*enable)(void *ctx, int type, unsigned int index, unsigned int flags, int on);
};

/* Hook entry points, resolved from the loaded hooks module (may be null). */
typedef void (*vx_attach_fn)(struct phy_device *, struct ptp_clock_info *);
typedef void (*vx_phy_fn)(struct phy_device *);
typedef int (*vx_call_chain_fn)(struct phy_device *, void *event);

#define VX_LAN8841_PINS 10
#define VX_LAN8841_PPS_PIN 4

struct vx_lan8841 *vx_lan8841_probe(struct phy_device *phydev,
				    const struct vx_lan8841_clock *clock);
void vx_lan8841_remove(struct vx_lan8841 *lan);
struct ptp_clock_info *vx_lan8841_info(struct vx_lan8841 *lan);
int vx_lan8841_clock_index(struct vx_lan8841 *lan);
int vx_lan8841_mdio_addr(struct vx_lan8841 *lan);
/* Resets the PTP unit's pin functions and channel enables. */
void vx_lan8841_reset_ptp(struct vx_lan8841 *lan);
/* Channel of the enabled rising-edge capture on the PPS pin, or -1. */
int vx_lan8841_pps_channel(struct vx_lan8841 *lan);
void vx_lan8841_pin(struct vx_lan8841 *lan, int pin, unsigned int *func, unsigned int *chan);
/* Clears one clock operation ("settime64", "adjtime", "gettime64", "enable",
 * "verify"); returns 0, or -EINVAL for an unknown name. */
int vx_lan8841_drop_op(struct vx_lan8841 *lan, const char *op);
/* Unbind: the PHY library marks the PHY down; no capture reaches it after
 * (the MAC freed the interrupt first). */
void vx_lan8841_down(struct vx_lan8841 *lan);
/* Threaded interrupt: one capture. Returns 1 when handed to the hooks,
 * -ENODEV when the driver is gone. */
int vx_lan8841_capture(struct phy_device *phydev, int channel, unsigned int sec32,
		       unsigned int nsec, vx_call_chain_fn call_chain);

#ifdef __cplusplus
}
#endif

#endif
