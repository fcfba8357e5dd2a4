#!/bin/sh
# Checks two rules of the runtime's sources (runtime/, src/):
#   switches  the environment is read only by the host layer's reader and the
#             switch register (runtime/host/host_env.*, host_switch.*): every
#             other reader goes through a switch handle;
#   logs      lines are printed only by the log facility (runtime/host/host_log.*):
#             no printf, fprintf, puts, fputs, putchar or std::cout/cerr elsewhere.
# Prints each offending line and exits 1 when there is one.
#   check_sources.sh ROOT switches|logs [PATH_FILTER]
root=${1:-.}
what=${2:?switches or logs}
filter=${3:-}
cd "$root" || exit 2
case "$what" in
switches)
    pattern='(\bps3_env_[a-z_]+|\bgetenv|\bsecure_getenv|\bhost_env_live)[[:space:]]*\('
    allow='^runtime/host/(host_env|host_switch)\.(h|cpp)$'
    ;;
logs)
    pattern='(^|[^a-zA-Z0-9_:.>])((std)?::)?(printf|fprintf|vprintf|vfprintf|puts|fputs|putchar|fputc|perror)[[:space:]]*\(|std::(cout|cerr|clog)\b'
    allow='^runtime/host/host_log\.(h|cpp)$'
    ;;
*)
    echo "usage: check_sources.sh ROOT switches|logs [PATH_FILTER]" >&2
    exit 2
    ;;
esac
bad=0
for f in $(find runtime src -name '*.h' -o -name '*.cpp' | sort); do
    case "$f" in *"$filter"*) ;; *) continue ;; esac
    echo "$f" | grep -qE "$allow" && continue
    # Comments do not count: drop // comments and lines inside /* */ blocks.
    out=$(sed -e 's://.*$::' "$f" | awk '/\/\*/{c=1} !c{print NR": "$0} /\*\//{c=0}' | grep -E "$pattern")
    if [ -n "$out" ]; then
        bad=1
        echo "$out" | sed "s|^|$f:|"
    fi
done
exit $bad
