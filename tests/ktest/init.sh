#!/bin/busybox sh
# /init of the boot test's guest: loads the PHY clock hooks and vx_pps into
# the real kernel, checks what they do and powers off. Every check prints
# "ktest: ok NAME" or "ktest: FAIL NAME" and its details; "ktest: done"
# tells the host that the script ran to its end.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

K=/ktest
M=/lib/modules

. $K/lib.sh

insmod_i2c() {
	# An SMBus controller takes bus 0, so the stub is bus 1; the stub's
	# chip at 0x4C answers SMBus only, never a plain I2C transfer.
	for mod in $(cat $M/kernel.order); do
		case $mod in
		i2c-stub) insmod $M/$mod.ko chip_addr=0x4c || return 1 ;;
		*) insmod $M/$mod.ko || return 1 ;;
		esac
	done
}

echo "ktest: guest up after $(cut -d' ' -f1 /proc/uptime) s"
dmesg -r -c >/tmp/boot.log

check "kernel i2c modules load" insmod_i2c
expect "i2c bus 1 is the stub" "SMBus stub driver" cat /sys/bus/i2c/devices/i2c-1/name
check "i2c-dev gives /dev/i2c-1" test -c /dev/i2c-1
klog >/dev/null

# --- start-up
check "insmod vxpps.ko" insmod $M/vxpps.ko
expect_log /dev/null "vxpps start-up log"
check "insmod vx_pps.ko" insmod $M/vx_pps.ko
expect_log $K/startup.log "vx_pps start-up log"
expect "DAC client on bus 1 at 0x4C" "ti-dac8571-pps" cat /sys/bus/i2c/devices/1-004c/name
check "platform driver pps registered" test -d /sys/bus/platform/drivers/pps
expect "platform driver pps bound to nothing" "bind module uevent unbind" \
	sh -c 'echo $(ls /sys/bus/platform/drivers/pps)'
check "/sys/pps_filter exists" test -d /sys/pps_filter
check "/dev/vx_pps is a character device" test -c /dev/vx_pps

# --- /sys/pps_filter
control_file_checks

# --- /dev/vx_pps
device_checks

# --- unload
check "rmmod vx_pps" rmmod vx_pps
expect_log $K/exit.log "vx_pps exit log"
check "/sys/pps_filter removed" test ! -e /sys/pps_filter
check "/dev/vx_pps removed" test ! -e /dev/vx_pps
check "device class removed" test ! -e /sys/class/pps_chardev_class
check "platform driver pps unregistered" test ! -e /sys/bus/platform/drivers/pps
check "DAC client removed" test ! -e /sys/bus/i2c/devices/1-004c
check "rmmod vxpps" rmmod vxpps
expect_log /dev/null "vxpps exit log"

# Anything the kernel reported about our code, from the first insmod on.
bad=$(grep -n -i -E 'WARNING:|BUG:|Oops|Call Trace|lockdep|possible circular|general protection|kernel BUG|UBSAN|refcount_t|corruption|sleeping function|scheduling while atomic|INFO: task' "$LOG")
if [ -z "$bad" ]; then
	ok "no warning, oops or lockdep report"
else
	fail "no warning, oops or lockdep report" "$bad"
fi

echo "ktest: done"
poweroff -f
