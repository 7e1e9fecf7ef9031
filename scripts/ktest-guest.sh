# Sourced by the boot tests: runs a guest with a time-out that follows its
# pace. A slow host makes the guest slower, not a failure: the guest is
# stopped when the files it writes have not grown for BOOT_IDLE seconds (a
# hang), and in any case after BOOT_TIMEOUT seconds.
#   run_guest "FILES" CMD...   sets guest_rc (124 after a time-out) and
#                              guest_timeout (why it was stopped)
run_guest() {
	local files=$1 pid size=-1 now last s
	shift
	# The outer bound holds even if this script is killed.
	timeout "$BOOT_TIMEOUT" "$@" &
	pid=$!
	last=$(date +%s)
	guest_timeout=
	while kill -0 "$pid" 2>/dev/null; do
		sleep 1
		now=$(date +%s)
		# shellcheck disable=SC2086
		s=$(stat -c %s $files 2>/dev/null | awk '{ n += $1 } END { print n + 0 }')
		if [ "$s" != "$size" ]; then
			size=$s
			last=$now
		elif [ $((now - last)) -ge "$BOOT_IDLE" ]; then
			guest_timeout="the guest wrote nothing for $BOOT_IDLE s"
			kill "$pid" 2>/dev/null
			break
		fi
	done
	wait "$pid"
	guest_rc=$?
	[ "$guest_rc" -ne 124 ] || guest_timeout="the guest did not power off within $BOOT_TIMEOUT s"
	[ -z "$guest_timeout" ] || guest_rc=124
}
