#!/bin/sh
# Checks that process-wide state is registered: every object file of the
# runtime and launcher libraries that defines writable data (.data, .bss and
# their thread-local forms) either registers a unit of state
# (HOST_STATE_UNIT in runtime/host/host_state.h) or says why it holds none
# (HOST_STATE_NONE). The handles of the switch register sit in a section of
# their own and do not count. Prints each offending object with its writable
# symbols and exits 1 when there is one.
#   check_state.sh BUILD_DIR [SOURCE_PATH_FILTER]
build=${1:?build folder}
filter=${2:-}
command -v objdump >/dev/null || { echo "objdump not found" >&2; exit 2; }
bad=0
# The objects the build has now (a moved source leaves its old object behind).
objects() {
    if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null; then
        ninja -C "$build" -t targets all | sed -n 's/^\([^:]*\.o\): .*/\1/p' | sed "s|^|$build/|"
    else
        find "$build" -name '*.o'
    fi | grep -E '/(rt_[a-z0-9_]+|boot_hooks|title_patches|launcher_core|title_generated)\.dir/' | sort -u
}
for o in $(objects); do
    [ -f "$o" ] || continue
    case "$o" in *"$filter"*) ;; *) continue ;; esac
    syms=$(objdump -t "$o" | awk '
        # objdump -t: value flags... section size name
        NF >= 5 {
            sec = $(NF-2); name = $NF
            if (sec !~ /^\.(data|bss|tdata|tbss)(\.|$)/) next
            if (sec ~ /^\.data\.rel\.ro/ || sec == ".data.host_switch") next
            if (name == sec || name ~ /^\.L/ || name ~ /^__(odr_asan|asan|tsan|ubsan|sancov)/) next
            print name
        }')
    [ -z "$syms" ] && continue
    if objdump -t "$o" | grep -qE '(host_state_unit_|host_state_none_)'; then
        continue
    fi
    bad=1
    echo "$o: writable data without HOST_STATE_UNIT or HOST_STATE_NONE:"
    echo "$syms" | c++filt | sed 's/^/    /' | head -12
done
exit $bad
