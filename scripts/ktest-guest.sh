# Sourced by the boot tests: runs a guest with a time-out that follows its
# pace. A slow host makes the guest slower, not a failure: the guest is
# stopped only when its results file has not grown for BOOT_IDLE seconds
# (a hang), or after BOOT_TIMEOUT seconds in all.
#   run_guest RESULTS CMD...   sets guest_rc (124 after a time-out) and
#                              guest_timeout (why it was stopped)
run_guest() {
	local results=$1 pid size=-1 now begin last
	shift
	"$@" &
	pid=$!
	begin=$(date +%s)
	last=$begin
	guest_timeout=
	while kill -0 "$pid" 2>/dev/null; do
		sleep 1
		now=$(date +%s)
		local s
		s=$(stat -c %s "$results" 2>/dev/null || echo 0)
		if [ "$s" != "$size" ]; then
			size=$s
			last=$now
		fi
		if [ $((now - last)) -ge "$BOOT_IDLE" ]; then
			guest_timeout="the guest reported nothing for $BOOT_IDLE s"
		elif [ $((now - begin)) -ge "$BOOT_TIMEOUT" ]; then
			guest_timeout="the guest did not power off within $BOOT_TIMEOUT s"
		fi
		if [ -n "$guest_timeout" ]; then
			kill "$pid" 2>/dev/null
			break
		fi
	done
	wait "$pid"
	guest_rc=$?
	[ -z "$guest_timeout" ] || guest_rc=124
}
