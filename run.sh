#!/usr/bin/env bash
# Installs what is missing, builds the launcher with the sample title and runs it.
# Extra arguments go to the launcher (try --help). With --online the title runs
# online against our stand-in relay service, started on a free loopback port
# for the run and stopped when it ends.
set -euo pipefail
cd "$(dirname "$0")"
online=0
args=()
for a in "$@"; do
    if [ "$a" = "--online" ]; then
        online=1
    else
        args+=("$a")
    fi
done
. tools/deps.sh
tovarin_ensure_packages
tovarin_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -- TovarinRecomp sample_game relm_standin
if [ "$online" = 0 ]; then
    exec build/release/bin/TovarinRecomp ${args[@]+"${args[@]}"}
fi

log=$(mktemp)
build/release/bin/relm_standin --port 0 >"$log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true; rm -f "$log"' EXIT
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^\[relm_standin\] listening on [0-9.]*:\([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$standin" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$port" ]; then
    cat "$log" >&2
    echo "run.sh: the stand-in relay service did not start" >&2
    exit 1
fi
status=0
PS3_NET_ONLINE=1 RELM_SERVER="127.0.0.1:$port" PS3_NP_ONLINE_ID=TovarinHost \
    build/release/bin/TovarinRecomp ${args[@]+"${args[@]}"} || status=$?
exit "$status"
