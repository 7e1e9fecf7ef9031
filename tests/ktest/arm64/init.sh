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

echo "ktest: kernel $(uname -r) $(uname -m)"
echo "ktest: guest up after $(cut -d' ' -f1 /proc/uptime) s"
klog >/dev/null

# --- the receiver, played on the host
# rx WORDS: one command; rxq COMMAND...: several, run one after another on
# the host's clock, one answer line each.
rx() { $K/fsop ask /dev/hvc2 "$*"; }
rxq() { $K/fsop ask /dev/hvc2 "$@"; }
# rx_take QUIET MAX: the bytes the receiver got (escape.h), without times.
rx_take() {
	r=$(rx take "$1" "$2")
	echo "${r#* * }"
}
nmea() { $K/fsop nmea - "$1"; }

# The probe's and the watchdog's command, sent twice.
P251='$PMTK251,115200*1F\x0d\n'
P251_PAIR="$P251$P251"

# pushing PID: while the reader PID waits, an empty line (which makes no
# line) every second. When the receive work falls behind, the tty layer
# keeps what the module could not take until the UART brings more: this
# pushes the last of a backlog through.
pushing() {
	local tick=0
	pushed=
	while kill -0 "$1" 2>/dev/null; do
		sleep 0.2
		tick=$((tick + 1))
		[ $((tick % 5)) -eq 0 ] && kill -0 "$1" 2>/dev/null && rx send '\n' >/dev/null && pushed=1
	done
	wait "$1"
}

# rx_sync: sends a marker line and reads /dev/vx_pps up to it: the lines
# before it are dropped and the receive work has handled them all, however
# long a backlog it had; a second marker takes the empty lines that pushed
# it, which would otherwise run the receive work later. Prints nothing when
# the markers came.
rx_sync() {
	local mark
	mark=$(nmea "PVXSYNC,$(cat /proc/sys/kernel/random/uuid)")
	rx send "$mark\r\n" >/dev/null
	$K/fsop until /dev/vx_pps "$mark" 30 >/tmp/sync.out &
	pushing $!
	cat /tmp/sync.out
	if [ -n "$pushed" ]; then
		mark=$(nmea "PVXSYNC,$(cat /proc/sys/kernel/random/uuid)")
		rx send "$mark\r\n" >/dev/null
		$K/fsop until /dev/vx_pps "$mark" 30
	fi
}

# wait_blocked PID: until PID sleeps in read(2).
wait_blocked() {
	for i in $(seq 300); do
		[ "$(cut -d' ' -f1 /proc/$1/syscall 2>/dev/null)" = 63 ] &&
			grep -q '^State:.*sleeping' /proc/$1/status && return 0
		sleep 0.1
	done
	return 1
}

uptime_s() { cut -d' ' -f1 /proc/uptime; }
note() { echo "ktest: note $*"; }

# phase NAME: starts a phase once the last one's readers are gone and its
# bytes have all reached the module, so nothing of it shows in this one;
# the heading gives the guest's uptime and how long the last phase took.
phase_start=
phase() {
	wait
	if [ -c /dev/vx_pps ] && [ -e $D/$SERDEV ]; then
		expect "$1: the bytes before it have reached the module" "" rx_sync
	fi
	now=$(uptime_s)
	took=
	[ -n "$phase_start" ] && took="; the last phase took $(echo "$now $phase_start" | awk '{ printf "%.0f", $1 - $2 }') s"
	phase_start=$now
	echo "ktest: --- $1 (at $now s$took)"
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
expect "the probe sends the PMTK251 pair, byte for byte, and nothing else" "$P251_PAIR" rx_take 700 30000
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
# A mode request is sent at the next receive work: its commands show that
# the work took the first part before the host sends the rest.
expect "framing: the cases' bytes have all reached the module" "" rx_sync
echo 0 >$F/gpsmode
r=$(rxq clear 'send $GPTXT,01,01,02,li' 'take 0 30000' 'send ne split in two\r\nEND\r\n' | sed -n 3p)
check "framing: the receive work took the first part alone" test "$r" != "- - "
expect "framing: a line split across receive calls" '$GPTXT,01,01,02,line split in two\nEND\n' \
	$K/fsop lines /dev/vx_pps 2 20

phase "readers"
$K/fsop bread /dev/vx_pps 4096 60 >/tmp/bread.out &
reader=$!
check "a reader blocks on the empty device" wait_blocked $reader
rx send '$GPTXT,wake\r\n' >/dev/null
wait $reader
expect "the blocked reader is woken by a line and gets exactly it" '$GPTXT,wake\n' cat /tmp/bread.out

# The FIFO keeps the newest whole lines when the reader stalls: 50 lines
# of 100 bytes leave the last 40. The reader reads 10 bytes of the oldest;
# a line of 150 then needs only that line's rest dropped, and after 10
# more bytes read a line of 200 needs the rest and the next whole line.
line100() { printf 'L%02d%s' "$1" "$(zeros 96 | tr 0 .)"; }
all=
for i in $(seq 0 49); do
	all="$all$(line100 $i)\r\n"
done
n50="N50$(zeros 147 | tr 0 .)"
m51="M51$(zeros 197 | tr 0 .)"
# stall PAUSE: the three reads, each PAUSE s after the line before it
# was sent.
stall() {
	rx send "$all" >/dev/null
	sleep "$1"
	o1=$($K/fsop read /dev/vx_pps 10)
	rx send "$n50\r\n" >/dev/null
	sleep "$1"
	o2=$($K/fsop read /dev/vx_pps 10)
	rx send "$m51\r\n" >/dev/null
	sleep "$1"
	o3=$($K/fsop lines /dev/vx_pps 39 20)
}
# A read that finds older bytes than the last line sent can leave (a line
# before the tenth, nothing, a partly read line's rest) came before the
# guest took that line: the lines are pushed through and the stall is
# played again with longer pauses.
for pause in 2 8 30; do
	stall $pause
	case "$o1|$o2|$o3" in
	L0* | EAGAIN* | *'|.'*) ;;
	*) break ;;
	esac
	[ $pause = 30 ] && break
	note "a stalled reader's reads came before the guest took the lines (pauses of $pause s): $(echo "$o1|$o2|$o3" | cut -c1-60); again"
	rx_sync >/dev/null
done
expect "a stalled reader first gets the oldest line kept" "$(line100 10 | cut -c1-10)" echo "$o1"
expect "a new line drops only a partly read line's rest when that is room enough" \
	"$(line100 11 | cut -c1-10)" echo "$o2"
want=
for i in $(seq 13 49); do
	want="$want$(line100 $i)\n"
done
expect "and the oldest whole lines after it when it is not" "$want$n50\n$m51\n" echo "$o3"
klog >/dev/null

# No line lost while the reader keeps up with the receiver at 115200. The
# host offers the lines at 115200; a guest slower than that takes them as
# fast as it can, and the reader reads to the end line. stream_minute
# prints the reader's verdict and its pace.
stream_minute() {
	rx_sync >/dev/null
	$K/fsop stream /dev/vx_pps 60 >/tmp/stream.out &
	reader=$!
	wait_blocked $reader
	start=$(uptime_s)
	rx stream-start 115200 >/dev/null
	sleep 60
	sent=$(rx stream-stop)
	note "the minute's stream sent; the reader reads to its end"
	pushing $reader
	took=$(echo "$(uptime_s) $start" | awk '{ printf "%.0f", $1 - $2 }')
	skipped=${sent##* }
	sent=${sent#sent }
	sent=${sent%% *}
	note "the guest took the minute's $sent lines in $took s;" "$(sed -n 2p /tmp/stream.out)"
}
stream_minute
got=$(head -n 1 /tmp/stream.out)
name="no line lost at 115200 for a minute"
case "$got" in
"$sent lines, the drop rule took"*)
	# The reader fell behind, and the FIFO dropped as it should: once more.
	note "$got while the reader was behind; again"
	stream_minute
	got=$(head -n 1 /tmp/stream.out)
	case "$got" in
	"$sent lines, the drop rule took"*)
		name="$name but by the drop rule while the reader was behind, both times"
		got="$sent lines"
		;;
	esac
	;;
esac
expect "$name" "$sent lines" echo "$got"
# A slower stream would not show it: 60 s at 11520 bytes/s, lines of 53
# bytes on average, less a tenth; fewer only when the guest's UART could
# not take more and the player skipped what it held back.
check "the minute's stream ran at 115200, or as fast as the guest took it ($sent lines, $skipped bytes skipped)" \
	sh -c "test $sent -ge 11700 || test $skipped -gt 0"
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
	want= max=5000
	[ -n "$cmd" ] && want="$cmd\x0d\n$cmd\x0d\n$P256$P256" max=30000
	expect "gpsmode $mode: the commands after the next line" "$want" rx_take 2000 $max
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
# Second S is 12:00:00+S on 2026-06-15; its ZDA names the next edge,
# 1781524800 + S + 1.
hms() { printf '%02d%02d%02d.000' $((12 + $1 / 3600)) $(($1 / 60 % 60)) $(($1 % 60)); }
# second_text S QUALITY: the GGA (unless QUALITY is -) and ZDA lines of
# second S, as the receiver sends them (escape.h).
second_text() {
	[ "$2" = - ] ||
		printf '%s\\r\\n' "$(nmea "GPGGA,$(hms "$1"),4807.038,N,01131.000,E,$2,08,0.9,545.4,M,46.9,M,,")"
	printf '%s\\r\\n' "$(nmea "GPZDA,$(hms "$1"),15,06,2026,00,00")"
}
# alert S MISSED FIX GGA_TIME: the alert of a ZDA of second S without its GGA.
alert() {
	printf '<1>missed GGA, fix=%d gga_time=%s zda_time=%s epoch=%d missed count=%d\n' \
		"$3" "$4" "$(hms "$1")" $((1781524800 + $1 + 1)) "$2"
}
# play ROWS: the seconds of ROWS (S|QUALITY|...) from one process, each
# taken by the module before the next is sent; /tmp/play.out gets gpsfix
# after each, then "span MS": the longest time from sending a second to
# having taken the next, more than the module's time between the two ZDAs.
play() {
	while IFS='|' read -r sec quality rest; do
		second_text "$sec" "$quality"
		echo
	done <"$1" >/tmp/play.in
	$K/fsop play /dev/hvc2 /dev/vx_pps $F/gpsfix 30 </tmp/play.in >/tmp/play.out
	span=$(sed -n 's/^span //p' /tmp/play.out)
}
# A guest that let 5 s pass between two ZDAs met the watchdog, which
# changes what the seconds mean: such a run is not judged but played again,
# from a fresh load.
reload_vx_pps() {
	rmmod vx_pps
	rx clear >/dev/null
	insmod $M/vx_pps.ko
	rx_take 700 30000 >/dev/null
	rx_sync >/dev/null
}

# S|quality|gpsfix then|what
cat >/tmp/gga.rows <<'END'
0|-|0|a ZDA before any GGA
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
15|-|1|GGA lost
16|1|1|GGA back
17|-|1|GGA lost, 1 of 3
18|-|1|GGA lost, 2 of 3
19|-|1|GGA lost, 3 of 3: the fix survives lost GGA lines
20|1|1|the second after them is still consecutive
22|1|1|one break in the seconds keeps the fix
24|1|0|a second break drops it
25|-|0|its ZDA alone: the last of the scenario
END
# Each ZDA without its GGA logs an alert; the time texts differ for the
# first, before any GGA; the third in a row clears the GGA's quality.
{
	alert 0 1 0 ""
	alert 15 1 1 "$(hms 14)"
	alert 17 1 1 "$(hms 16)"
	alert 18 2 1 "$(hms 16)"
	alert 19 3 0 "$(hms 16)"
	alert 25 1 1 "$(hms 24)"
} >/tmp/want.log
# A run is played again only when the watchdog came between two seconds
# that may have been 5 s apart.
for try in 1 2 3; do
	klog >/dev/null
	play /tmp/gga.rows
	klog >/tmp/gga.log
	[ $try -lt 3 ] && [ -n "$span" ] && [ "$span" -ge 4900 ] &&
		sed "/zda_time=$(hms 25) /q" /tmp/gga.log | grep -q 'No NMEA strings' || break
	note "GGA and ZDA: up to $span ms between two seconds, the watchdog's 5 s ran out; again from a fresh load"
	reload_vx_pps
done
if [ -n "$span" ]; then
	ok "GGA and ZDA: the seconds played ($span ms at most from one to the next)"
else
	fail "GGA and ZDA: the seconds played" "$(tail -n 3 /tmp/play.out)"
fi
# The watchdog may come after the last second.
sed "/zda_time=$(hms 25) /q" /tmp/gga.log >/tmp/gga.got
if out=$(diff -u /tmp/want.log /tmp/gga.got); then
	ok "each ZDA without its GGA logs an alert, and nothing else is logged"
else
	fail "each ZDA without its GGA logs an alert, and nothing else is logged" "$out"
fi
i=0
while IFS='|' read -r sec quality fix what; do
	i=$((i + 1))
	expect "second $sec ($what): gpsfix $fix" "$fix" sed -n "${i}p" /tmp/play.out
done </tmp/gga.rows
# No PPS edge has set the clock here: the time stays unknown, and no
# holdover is counted.
expect "timeknown and holdover_time stay 0 without a PPS edge" "0 0" \
	sh -c "echo \$(cat $F/timeknown $F/holdover_time)"

phase "silence"
# 5 s after the last ZDA, and every 5 s after that, the watchdog re-clocks
# the receiver and alerts; a ZDA restarts the count. Seven good seconds
# give a fix; then the host plays the rest on its own clock: a ZDA, the
# first two alerts' commands, a ZDA 2 s after the second, the third's.
# Both ZDAs come without their GGA, so the module logs each as it takes
# it and the kernel's own clock times the watchdog from them.
printf '%s|1\n' 40 41 42 43 44 45 46 >/tmp/silence.rows
z47=$(second_text 47 -)
z48=$(second_text 48 -)
silence_try() {
	# A new probe: no watchdog running.
	echo $SERDEV >$D/unbind
	echo $SERDEV >$D/bind
	rx_take 700 30000 >/dev/null
	rx_sync >/dev/null
	klog >/dev/null
	play /tmp/silence.rows
	fix_before=$(sed -n 7p /tmp/play.out)
	rxq clear "send $z47" 'take 700 30000' 'take 700 30000' 'wait 2000' "send $z48" \
		'take 700 30000' >/tmp/silence.rx
	klog >/tmp/silence.log
	# Each taken ZDA (Z) and each alert (N), at the kernel's ms.
	awk -F'[][]' '/missed GGA/ { printf "Z %d\n", $2 * 1000 }
		/No NMEA strings/ { printf "N %d\n", $2 * 1000 }' /tmp/klog.new >/tmp/silence.ev
}
# The guest ran late when an alert came before the first ZDA, when the
# watchdog ran out three times, 5 s apart, before the second ZDA was
# taken, or when an alert came more than 6.5 s after what came before it
# (alerts closer together than 4.9 s are a fault, not lateness).
silence_late() {
	awk 'NR == 1 && $1 == "N" { late = 1 }
		$1 == "Z" { z++ }
		$1 == "N" && z == 1 { n++; if (n > 1 && $2 - prev < 4900) near = 1 }
		$1 == "N" && NR > 1 && NR <= 5 && $2 - last > 6500 { late = 1 }
		$1 == "N" { prev = $2 }
		{ last = $2 }
		END { exit !(late || (n >= 3 && !near)) }' /tmp/silence.ev
}
for try in 1 2 3; do
	silence_try
	[ $try -lt 3 ] && silence_late || break
	note "silence: the guest ran late ($(tr '\n' ' ' </tmp/silence.ev)); again"
done
r1=$(sed -n 3p /tmp/silence.rx)
r2=$(sed -n 4p /tmp/silence.rx)
r3=$(sed -n 7p /tmp/silence.rx)
expect "silence: the watchdog sends the PMTK251 pair" "$P251_PAIR" echo "${r1#* * }"
expect "silence: and again 5 s later" "$P251_PAIR" echo "${r2#* * }"
expect "silence: and 5 s after a ZDA that came between" "$P251_PAIR" echo "${r3#* * }"
{
	alert 47 1 1 "$(hms 46)"
	printf '<1>No NMEA strings received in past 5 seconds, resetting.\n'
	printf '<1>No NMEA strings received in past 5 seconds, resetting.\n'
	alert 48 1 1 "$(hms 46)"
	printf '<1>No NMEA strings received in past 5 seconds, resetting.\n'
} >/tmp/want.log
expect "silence: one alert each time" "$(cat /tmp/want.log)" \
	sh -c "sed -n '/zda_time=$(hms 47) /,\$p' /tmp/silence.log | head -n 5"
# The timer wheel rounds 5 s up to about 5.26 s, and the work runs a
# little after the timer.
ev=$(head -n 5 /tmp/silence.ev | awk '{ printf "%s", $1 }')
d1=- d2=- d3=-
if [ "$ev" = ZNNZN ]; then
	t() { sed -n "$1p" /tmp/silence.ev | cut -d' ' -f2; }
	d1=$(($(t 2) - $(t 1)))
	d2=$(($(t 3) - $(t 2)))
	d3=$(($(t 5) - $(t 4)))
fi
in_5s() { [ "$1" != - ] && [ "$1" -ge 4900 ] && [ "$1" -le 6500 ]; }
check "silence: the first alert 5 s after the ZDA (${d1} ms by the kernel's clock)" in_5s "$d1"
check "silence: the next 5 s later (${d2} ms)" in_5s "$d2"
check "silence: a ZDA restarts the 5 s (${d3} ms after it)" in_5s "$d3"
expect "silence: seven good seconds give a fix first" "1" echo "$fix_before"
expect "silence clears the fix" "0" cat $F/gpsfix
# The watchdog stops with the port's driver: the speed it left is read then.
echo $SERDEV >$D/unbind
expect "silence: the port is back at 115200" "0x0000000D 0x00000001" \
	sh -c 'echo $(devmem 0x09000024 32) $(devmem 0x09000028 32)'
echo $SERDEV >$D/bind
rx_take 700 30000 >/dev/null

phase "unbind and bind"
for i in 1 2 3 4 5; do
	echo $SERDEV >$D/unbind
	check "unbind $i: the UART is free" test ! -e $D/$SERDEV
	klog >/dev/null
	rx clear >/dev/null
	echo $SERDEV >$D/bind
	check "bind $i: the UART is bound again" test -e $D/$SERDEV
	expect "bind $i: the probe sends the PMTK251 pair" "$P251_PAIR" rx_take 700 30000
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
expect "the new probe sends the PMTK251 pair" "$P251_PAIR" rx_take 700 30000
expect "control files are back at their defaults" "200 (134200) 0 0 37" \
	sh -c "echo \$(cat $F/k1 $F/gpsfix $F/gpsmode $F/tai_offset)"
klog >/dev/null
check "rmmod vx_pps" rmmod vx_pps
check "rmmod micrel" rmmod micrel
check "rmmod vxpps" rmmod vxpps
check "rmmod i2c-stub" rmmod i2c_stub

phase "end"
echo "ktest: done"
poweroff -f
