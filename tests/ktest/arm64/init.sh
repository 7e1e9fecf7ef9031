#!/bin/busybox sh
# /init of the arm64 boot test's guest (Linux 6.6.0 with lockdep and KASAN
# under QEMU's virt machine): loads the hooks, the patched LAN8841 driver
# and vx_pps, whose UART driver binds to the receiver's node on the PL011,
# checks what they do with the receiver that tests/ktest/rxplay plays on
# the host, and powers off. Every check prints "ktest: ok NAME" or
# "ktest: FAIL NAME" and its details; "ktest: done" tells the host that the
# script ran to its end. The host scans the kernel's console for the
# checkers' reports.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec >/dev/hvc1 2>&1
# A task stuck in the kernel is reported while the test still runs.
echo 10 >/proc/sys/kernel/hung_task_timeout_secs

K=/ktest
M=/lib/modules
F=/sys/pps_filter
D=/sys/bus/serial/drivers/pps-uart-serdev
SERDEV=serial0-0
. $K/lib.sh

# phase NAME: a heading with the guest's uptime, for reading the results.
phase() { echo "ktest: --- $1 (at $(cut -d' ' -f1 /proc/uptime) s)"; }

echo "ktest: kernel $(uname -r) $(uname -m)"
echo "ktest: guest up after $(cut -d' ' -f1 /proc/uptime) s"
klog >/dev/null

# --- the receiver, played on the host
rx() { $K/fsop ask /dev/hvc2 "$*"; }
# rx_take QUIET MAX: the bytes the receiver got (escape.h), without times.
rx_take() {
	r=$(rx take "$1" "$2")
	echo "${r#* * }"
}
nmea() { $K/fsop nmea - "$1"; }

# The probe's and the watchdog's command, sent twice.
P251='$PMTK251,115200*1F\x0d\n'
P251_PAIR="$P251$P251"

n_sync=0
# rx_sync [TEXT]: sends TEXT and a marker line and reads /dev/vx_pps up to
# the marker: the lines before it are dropped and the receive work has
# handled them all. Prints nothing when the marker came.
rx_sync() {
	n_sync=$((n_sync + 1))
	mark=$(nmea "PVXSYNC,$n_sync")
	rx send "${1:-}$mark\r\n" >/dev/null
	$K/fsop until /dev/vx_pps "$mark" 20
}

# wait_blocked PID: until PID sleeps in read(2).
wait_blocked() {
	for i in $(seq 100); do
		[ "$(cut -d' ' -f1 /proc/$1/syscall 2>/dev/null)" = 63 ] &&
			grep -q '^State:.*sleeping' /proc/$1/status && return 0
		sleep 0.1
	done
	return 1
}

# The serial device bus probes asynchronously: the probe's lines may come
# before or after "Initialized successfully"; each part keeps its order.
# The PL011 driver's own note on its first opening is left out.
PROBE_LINES='pps-uart: running'
expect_start_log() {
	klog | grep -v 'pl011: no DMA platform data$' >/tmp/klog.all
	grep -v -E "$PROBE_LINES" /tmp/klog.all >/tmp/klog.main
	grep -E "$PROBE_LINES" /tmp/klog.all >/tmp/klog.probe
	if out=$(diff -u $K/startup.log /tmp/klog.main && diff -u $K/probe.log /tmp/klog.probe); then
		ok "$1"
	else
		fail "$1" "kernel log differs:" "$out"
	fi
}

phase "start-up"
check "insmod i2c-stub.ko" insmod $M/i2c-stub.ko chip_addr=0x4c
expect "i2c bus 0 is the GPIO bus" "i2c-gpio" cat /sys/bus/i2c/devices/i2c-0/name
expect "i2c bus 1 is the stub" "SMBus stub driver" cat /sys/bus/i2c/devices/i2c-1/name
check "i2c-dev gives /dev/i2c-1" test -c /dev/i2c-1
klog >/dev/null
check "insmod vxpps.ko (beside micrel.ko)" insmod $M/vxpps.ko
check "insmod micrel.ko (patched)" insmod $M/micrel.ko
expect_log /dev/null "the hooks and the LAN8841 driver load silently"

rx clear >/dev/null
check "insmod vx_pps.ko" insmod $M/vx_pps.ko
expect_start_log "vx_pps start-up log, the UART probe's among it"
check "the UART driver binds to the receiver's node" test -e $D/$SERDEV
expect "the probe sends the PMTK251 pair, byte for byte, and nothing else" "$P251_PAIR" rx_take 700 10000
# QEMU's PL011 ignores the speed: the divisor the driver set is the check
# (24 MHz clock: 13 + 1/64 is 115200 baud).
expect "the port runs at 115200 after the probe" "0x0000000D 0x00000001" \
	sh -c 'echo $(devmem 0x09000024 32) $(devmem 0x09000028 32)'
expect "DAC client on bus 1 at 0x4C" "ti-dac8571-pps" cat /sys/bus/i2c/devices/1-004c/name
expect "platform driver pps bound to nothing" "bind module uevent unbind" \
	sh -c 'echo $(ls /sys/bus/platform/drivers/pps)'
check "/dev/vx_pps is a character device" test -c /dev/vx_pps

phase "control files and /dev/vx_pps"
# /sys/pps_filter and /dev/vx_pps with a silent receiver
control_file_checks
device_checks
# The table leaves mode 6 requested; this withdraws it.
echo 7 >$F/gpsmode

phase "line framing"
# line framing: what the receiver sends|what /dev/vx_pps gives
x255=$(zeros 255 | tr 0 X)
while IFS='|' read -r name send want; do
	lines=$(printf '%s' "$want" | grep -o '\\n' | wc -l)
	rx send "$send" >/dev/null
	expect "framing: $name" "$want" $K/fsop lines /dev/vx_pps "$lines" 20
done <<END
CR LF|\$GPTXT,a\r\nEND\r\n|\$GPTXT,a\nEND\n
lone LF|\$GPTXT,b\nEND\n|\$GPTXT,b\nEND\n
lone CR|\$GPTXT,c\rEND\r|\$GPTXT,c\nEND\n
empty lines make none|\r\n\r\n\n\r\rd\r\n\n\r\nEND\r\n|d\nEND\n
NUL and 0xFF kept|a\x00b\xffc\r\nEND\r\n|a\x00b\xffc\nEND\n
255 characters kept|${x255}\r\nEND\r\n|${x255}\nEND\n
256 characters cut to 255|${x255}Y\r\nEND\r\n|${x255}\nEND\n
300 characters cut to 255|${x255}$(zeros 45)\r\nEND\r\n|${x255}\nEND\n
END
rx send '$GPTXT,01,01,02,li' >/dev/null
sleep 0.5
rx send 'ne split in two\r\nEND\r\n' >/dev/null
expect "framing: a line split across receive calls" '$GPTXT,01,01,02,line split in two\nEND\n' \
	$K/fsop lines /dev/vx_pps 2 20

phase "readers"
$K/fsop bread /dev/vx_pps 4096 20 >/tmp/bread.out &
reader=$!
check "a reader blocks on the empty device" wait_blocked $reader
rx send '$GPTXT,wake\r\n' >/dev/null
wait $reader
expect "the blocked reader is woken by a line and gets exactly it" '$GPTXT,wake\n' cat /tmp/bread.out

# The FIFO keeps the newest whole lines when the reader stalls: 50 lines
# of 100 bytes leave the last 40.
line100() { printf 'L%02d%s' "$1" "$(zeros 96 | tr 0 .)"; }
all=
for i in $(seq 0 49); do
	all="$all$(line100 $i)\r\n"
done
rx send "$all" >/dev/null
sleep 2
expect "a stalled reader first gets the oldest line kept" "$(line100 10 | cut -c1-10)" \
	$K/fsop read /dev/vx_pps 10
# A line of 250 needs two drops: the rest of that line, then the next
# whole line; the reader's next bytes start a line.
m50="M50$(zeros 247 | tr 0 .)"
rx send "$m50\r\n" >/dev/null
want=
for i in $(seq 12 49); do
	want="$want$(line100 $i)\n"
done
expect "the FIFO drops the oldest whole lines for a new one" "$want$m50\n" \
	$K/fsop lines /dev/vx_pps 39 20
klog >/dev/null

# No line lost while the reader keeps up with the receiver at 115200.
$K/fsop stream /dev/vx_pps 150 >/tmp/stream.out &
reader=$!
wait_blocked $reader
rx stream-start 115200 >/dev/null
sleep 60
sent=$(rx stream-stop)
wait $reader
expect "no line lost at 115200 for a minute" "${sent#sent } lines" cat /tmp/stream.out
# A slower stream would not show it: 60 s at 11520 bytes/s, lines of 53
# bytes on average, less a tenth.
check "the minute's stream ran at 115200 (${sent#sent } lines)" test "${sent#sent }" -ge 11700
expect_log /dev/null "the stream logs nothing"

phase "gpsmode"
# gpsmode: each mode's PMTK353 pair and the PMTK256 pair, sent only
# after the next received line
P256='$PMTK256,1*2E\x0d\n'
rx clear >/dev/null
while IFS='|' read -r mode cmd; do
	echo "$mode" >$F/gpsmode
	expect "gpsmode $mode: nothing sent while the receiver is silent" "" rx_take 0 1500
	rx send '$GPTXT,poke\r\n' >/dev/null
	want=
	[ -n "$cmd" ] && want="$cmd\x0d\n$cmd\x0d\n$P256$P256"
	expect "gpsmode $mode: the commands after the next line" "$want" rx_take 1000 5000
done <<'END'
0|$PMTK353,1,0,0,0,0*2A
1|$PMTK353,0,1,0,0,0*2A
2|$PMTK353,1,1,0,0,0*2B
3|$PMTK353,1,1,1,0,0*2A
4|$PMTK353,0,0,0,0,1*2A
5|$PMTK353,1,0,0,0,1*2B
6|$PMTK353,1,0,1,0,0*2B
7|
END
echo 3 >$F/gpsmode
echo 9 >$F/gpsmode
rx send '$GPTXT,poke\r\n' >/dev/null
expect "gpsmode: an out-of-range value withdraws a pending request" "" rx_take 1000 3000
expect "gpsmode: lines flow after" "" rx_sync

phase "GGA and ZDA"
# GGA and ZDA: second S is 12:00:00+S on 2026-06-15; its ZDA names
# the next edge, 1781524800 + S + 1.
hms() { printf '%02d%02d%02d.000' $((12 + $1 / 3600)) $(($1 / 60 % 60)) $(($1 % 60)); }
# second S QUALITY: the GGA (unless QUALITY is -) and ZDA lines of S,
# handled by the module when this returns.
second() {
	t=$(hms "$1")
	s=
	[ "$2" = - ] || s="$(nmea "GPGGA,$t,4807.038,N,01131.000,E,$2,08,0.9,545.4,M,46.9,M,,")\r\n"
	rx_sync "$s$(nmea "GPZDA,$t,15,06,2026,00,00")\r\n"
}
# alert S MISSED FIX GGA_TIME: the alert of a ZDA of second S without its GGA.
alert() {
	printf '<1>missed GGA, fix=%d gga_time=%s zda_time=%s epoch=%d missed count=%d\n' \
		"$3" "$4" "$(hms "$1")" $((1781524800 + $1 + 1)) "$2"
}
klog >/dev/null
# A ZDA before any GGA: the time texts differ.
second 0 -
alert 0 1 0 "" >/tmp/want.log
expect_log /tmp/want.log "a ZDA without a GGA logs its alert"
# S|quality|gpsfix then|what
while IFS='|' read -r s q fix what; do
	second "$s" "$q"
	expect "second $s ($what): gpsfix $fix" "$fix" cat $F/gpsfix
done <<'END'
1|1|0|acquiring 1
2|1|0|acquiring 2
3|1|0|acquiring 3
4|1|0|acquiring 4
5|1|0|acquiring 5
6|1|1|the sixth good second in a row: fix
7|2|2|fix quality 2
8|0|0|fix quality 0: lost
9|1|0|re-acquiring 1
10|1|0|re-acquiring 2
11|1|0|re-acquiring 3
12|1|0|re-acquiring 4
13|1|0|re-acquiring 5
14|1|1|fix again
END
# No PPS edge has set the clock here: the time stays unknown, and no
# holdover is counted.
expect "timeknown and holdover_time stay 0 without a PPS edge" "0 0" \
	sh -c "echo \$(cat $F/timeknown $F/holdover_time)"
klog >/dev/null
# GGA lost for one second, then three in a row: an alert each, the fix
# kept (its quality cleared at the third), the next second consecutive.
second 15 -
second 16 1
second 17 -
second 18 -
second 19 -
{
	alert 15 1 1 "$(hms 14)"
	alert 17 1 1 "$(hms 16)"
	alert 18 2 1 "$(hms 16)"
	alert 19 3 0 "$(hms 16)"
} >/tmp/want.log
expect_log /tmp/want.log "each ZDA without its GGA logs an alert"
expect "the fix survives lost GGA lines" "1" cat $F/gpsfix
second 20 1
expect "the second after them is still consecutive" "1" cat $F/gpsfix
second 22 1
expect "one break in the seconds keeps the fix" "1" cat $F/gpsfix
second 24 1
expect "a second break drops it" "0" cat $F/gpsfix

phase "silence"
# silence: 5 s after the last ZDA, and every 5 s after that, the
# watchdog re-clocks the receiver and alerts; a ZDA restarts the count.
second 25 1
rx clear >/dev/null
second 26 1
r1=$(rx take 700 12000)
r2=$(rx take 700 12000)
klog >/tmp/watchdog.log
sleep 2
second 27 1
r3=$(rx take 700 12000)
t1=${r1%% *}
t2=${r2%% *}
t3=${r3%% *}
expect "silence: the watchdog sends the PMTK251 pair" "$P251_PAIR" echo "${r1#* * }"
expect "silence: and again 5 s later" "$P251_PAIR" echo "${r2#* * }"
expect "silence: and 5 s after a ZDA that came between" "$P251_PAIR" echo "${r3#* * }"
# The timer wheel rounds 5 s up to about 5.12 s; the host's times are
# those of the bytes it sent and got, a little apart from the guest's.
# Each is counted from the host's last send, which the guest can only
# take later: a lower bound holds however late a byte reaches the host.
in_5s() { [ "$1" != - ] && [ "$1" -ge 4900 ] && [ "$1" -le 7000 ]; }
again_5s() { [ "$2" != - ] && [ "$2" -ge 9800 ] && [ $(($2 - $1)) -le 7000 ]; }
check "silence: the first after 5 s (${t1} ms)" in_5s "$t1"
check "silence: the next 5 s later (${t2} ms after the line)" again_5s "$t1" "$t2"
check "silence: a ZDA restarts the 5 s (${t3} ms after it)" in_5s "$t3"
printf '<1>No NMEA strings received in past 5 seconds, resetting.\n' >/tmp/want.log
printf '<1>No NMEA strings received in past 5 seconds, resetting.\n' >>/tmp/want.log
expect "silence: one alert each time" "$(cat /tmp/want.log)" cat /tmp/watchdog.log
expect "silence clears the fix" "0" cat $F/gpsfix
expect "silence: the port is back at 115200" "0x0000000D 0x00000001" \
	sh -c 'echo $(devmem 0x09000024 32) $(devmem 0x09000028 32)'

phase "unbind and bind"
for i in 1 2 3 4 5; do
	echo $SERDEV >$D/unbind
	check "unbind $i: the UART is free" test ! -e $D/$SERDEV
	klog >/dev/null
	rx clear >/dev/null
	echo $SERDEV >$D/bind
	check "bind $i: the UART is bound again" test -e $D/$SERDEV
	expect "bind $i: the probe sends the PMTK251 pair" "$P251_PAIR" rx_take 700 10000
	expect "bind $i: lines flow" "" rx_sync
	expect_log $K/probe.log "bind $i: the probe's log"
done

phase "unload"
exec 3</dev/vx_pps
expect "rmmod vx_pps refused while /dev/vx_pps is open" \
	"rmmod: can't unload module 'vx_pps': Resource temporarily unavailable" rmmod vx_pps
exec 3<&-
rx stream-start 115200 >/dev/null
sleep 3
check "rmmod vx_pps while lines flow" rmmod vx_pps
rx stream-stop >/dev/null
expect_log $K/exit.log "vx_pps exit log"
check "the UART is free" test ! -e $D
check "/sys/pps_filter removed" test ! -e $F
check "/dev/vx_pps removed" test ! -e /dev/vx_pps

phase "reload"
rx clear >/dev/null
check "insmod vx_pps.ko again" insmod $M/vx_pps.ko
# What the stream left in QEMU's buffers comes in first.
expect "after the reload lines flow" "" rx_sync
expect "the new probe sends the PMTK251 pair" "$P251_PAIR" rx_take 700 10000
expect "control files are back at their defaults" "200 (134200) 0 0 37" \
	sh -c "echo \$(cat $F/k1 $F/gpsfix $F/gpsmode $F/tai_offset)"
klog >/dev/null
check "rmmod vx_pps" rmmod vx_pps
check "rmmod micrel" rmmod micrel
check "rmmod vxpps" rmmod vxpps
check "rmmod i2c-stub" rmmod i2c_stub

echo "ktest: done"
poweroff -f
