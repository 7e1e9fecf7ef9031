# Shared by the boot tests' guests (sourced by their /init): the helpers
# that print "ktest: ok NAME" / "ktest: FAIL NAME", and the checks of the
# control files and of /dev/vx_pps that hold on every kernel while the
# timing device is not bound and the receiver is silent. Expects K (this
# folder in the guest).

ok() { echo "ktest: ok $1"; }

fail() {
	echo "ktest: FAIL $1"
	shift
	for line in "$@"; do
		printf '%s\n' "$line" | sed 's/^/ktest:     /'
	done
}

# expect NAME WANT CMD...: CMD's output (stdout and stderr) must be WANT.
expect() {
	name=$1 want=$2
	shift 2
	got=$("$@" 2>&1)
	if [ "$got" = "$want" ]; then
		ok "$name"
	else
		fail "$name" "want: $want" "got:  $got"
	fi
}

# check NAME CMD...: CMD must succeed.
check() {
	name=$1
	shift
	if out=$("$@" 2>&1); then
		ok "$name"
	else
		fail "$name" "$* failed" "$out"
	fi
}

# The kernel log since the last call, levels kept, times dropped, without
# the notes that the kernel adds when the first unsigned out-of-tree module
# loads and the one it makes when an emulated machine runs slow. Every line
# is also kept in $LOG for the final scan.
LOG=/tmp/kernel.log
klog() {
	dmesg -r -c >/tmp/klog.new
	cat /tmp/klog.new >>"$LOG"
	grep -v -e 'taints kernel\.$' -e 'tainting kernel$' -e 'hrtimer: interrupt took' /tmp/klog.new |
		sed 's/^\(<[0-9]*>\)\[ *[0-9.]*\] /\1/'
}

# expect_log NAME FILE: the kernel log since the last call must be FILE.
expect_log() {
	klog >/tmp/klog.got
	if out=$(diff -u "$1" /tmp/klog.got); then
		ok "$2"
	else
		fail "$2" "kernel log differs from $(basename "$1"):" "$out"
	fi
}

zeros() { printf "%0${1}d" 0; }

# n_times N CMD...: runs CMD N times.
n_times() {
	n=$1
	shift
	for i in $(seq "$n"); do
		"$@"
	done
}

# /sys/pps_filter, as on a board whose timing device is not bound
control_file_checks() {
	F=/sys/pps_filter
	expect "the nineteen control files, mode 0660" "$(cat $K/files.txt)" \
		sh -c "cd $F && stat -c '%a %n' *"

	# file|what a read gives after load
	while IFS='|' read -r file want; do
		expect "$file after load" "$want" $K/fsop read $F/$file
	done <<-'END'
	k1|200 (134200)\n
	k2|10000 (6710000)\n
	pause|0\n
	gpsfix|0\n
	tai_offset|37\n
	gpsmode|0\n
	timeknown|0\n
	holdover_time|0\n
	holdover_setting|0\n
	prv_integ_fp|0\n
	freqcorr| 0.0000\n
	freqcorrdelta|none\n
	freqcorrdelta|none\n
	gps_time_set|0\n
	phy_delta1|ENODEV
	phy_delta2|ENODEV
	manualtime|EIO
	ppsled|EIO
	deleth0|EIO
	deleth1|EIO
	END

	# file|text written|the write's result|what a read gives then (-: no read)
	while IFS='|' read -r file text want_w want_r; do
		expect "write '$text' to $file" "$want_w" $K/fsop write $F/$file "$text"
		[ "$want_r" = - ] ||
			expect "$file after '$text'" "$want_r" $K/fsop read $F/$file
	done <<-'END'
	k1|150\n|4|150 (100650)\n
	k1|abc|3|150 (100650)\n
	k1| -3 rest|8|-3 (-2013)\n
	k2|20000|5|20000 (13420000)\n
	pause|3|1|1\n
	pause|2|1|0\n
	tai_offset|38\n|3|38\n
	gpsmode|7|1|7\n
	gpsmode|6|1|6\n
	holdover_setting|600|3|600\n
	prv_integ_fp|1342000|7|0\n
	freqcorr|1|EIO| 0.0199\n
	prv_integ_fp|-100663296|10|0\n
	freqcorr|1|EIO|-1.5000\n
	prv_integ_fp|-1|2|0\n
	freqcorr|1|EIO|-0.0000\n
	deleth0|-25|3|-
	deleth1|40|2|-
	gpsfix|1|EIO|0\n
	timeknown|1|EIO|0\n
	holdover_time|1|EIO|0\n
	gps_time_set|1|EIO|0\n
	freqcorrdelta|1|EIO|none\n
	phy_delta1|1|EIO|ENODEV
	phy_delta2|1|EIO|ENODEV
	ppsled|1|ENODEV|EIO
	manualtime|1|ENODEV|EIO
	END
	expect_log $K/sysfs.log "the control files log only the refused manual set"
}

# /dev/vx_pps: its ioctl, limits, FIFO and single opener; ends with the
# FIFO empty and the device closed.
device_checks() {
	expect "ioctl 0x6B00 succeeds" "0" $K/fsop ioctl /dev/vx_pps 0x6B00
	expect "ioctl 0x6B01 fails with ENOTTY" "ENOTTY" $K/fsop ioctl /dev/vx_pps 0x6B01
	klog >/dev/null

	# Each step opens the device anew: the FIFO keeps its bytes across opens.
	# read|bytes asked|what the read gives, or write|text|the write's result
	while IFS='|' read -r op arg want; do
		expect "$op '$arg' on /dev/vx_pps" "$want" $K/fsop $op /dev/vx_pps "$arg"
	done <<-'END'
	read|4096|EAGAIN
	write|hello\n|6
	read|4096|hello\n
	write|abc|3
	write|def\n|4
	read|4096|abcdef\n
	write|0123456789\n|11
	read|4|0123
	read|4096|456789\n
	read|4096|EAGAIN
	END
	expect "a write stores at most 128 bytes" "128" $K/fsop write /dev/vx_pps "$(zeros 200)"
	expect "two more writes store 128 each" "$(n_times 2 echo 128)" \
		n_times 2 $K/fsop write /dev/vx_pps "$(zeros 128)"
	expect "a read gives at most 256 bytes" "$(zeros 256)" $K/fsop read /dev/vx_pps 1000
	expect "the next read gives the rest" "$(zeros 128)" $K/fsop read /dev/vx_pps 1000
	expect "32 writes of 128 bytes fill the 4096-byte FIFO" "$(n_times 32 echo 128)" \
		n_times 32 $K/fsop write /dev/vx_pps "$(zeros 128)"
	expect "a write into the full FIFO fails with ENOSPC" "ENOSPC" $K/fsop write /dev/vx_pps x
	expect "16 reads of 256 bytes empty it" "$(n_times 16 zeros 256 | fold -w 256)" \
		n_times 16 $K/fsop read /dev/vx_pps 256
	expect "then a read finds it empty" "EAGAIN" $K/fsop read /dev/vx_pps
	expect_log $K/device.log "each empty non-blocking read logs one error"
	exec 3</dev/vx_pps
	expect "second open fails with EBUSY" "EBUSY" $K/fsop open /dev/vx_pps
	expect "rmmod vx_pps refused while open" "rmmod: can't unload module 'vx_pps': Resource temporarily unavailable" rmmod vx_pps
	check "vx_pps still loaded" grep -q '^vx_pps ' /proc/modules
	exec 3<&-
	expect "open after close succeeds" "0" $K/fsop open /dev/vx_pps
	klog >/dev/null
}
