#!/usr/bin/env bash
# Installs what is missing, builds the launcher with the sample title and runs it.
# Extra arguments go to the launcher (try --help). With --online the title runs
# online against our stand-in relay service, started on a free loopback port
# for the run and stopped when it ends, as two players: the visible instance
# (TovarinHost) and a second one (TovarinGuest) whose output goes to a log.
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

# The second player: the same sample as TovarinGuest, in a folder of its own
# (so that its save data and trophies never meet the host's) and on its own
# P2P port. Its output goes to a log, kept as build/release/online_guest.log
# only when its exit status differs from the host's.
log=$(mktemp)
guest_dir=$(mktemp -d)
guest_log="$guest_dir/guest.log"
standin=
guest=
stop_all() {
    if [ -n "$guest" ]; then kill "$guest" 2>/dev/null || true; wait "$guest" 2>/dev/null || true; fi
    if [ -n "$standin" ]; then kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true; fi
    rm -rf "$log" "$guest_dir"
}
trap stop_all EXIT
build/release/bin/relm_standin --port 0 >"$log" 2>&1 &
standin=$!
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
host_p2p=${PS3_NET_P2P_PORT:-3658}
guest_p2p=$((host_p2p + 1))
mkdir -p "$guest_dir/build"
for d in game dev_flash; do
    if [ -d "build/release/bin/$d" ]; then cp -r "build/release/bin/$d" "$guest_dir/build/"; fi
done
PS3_NET_ONLINE=1 RELM_SERVER="127.0.0.1:$port" PS3_NP_ONLINE_ID=TovarinGuest PS3_NET_P2P_PORT="$guest_p2p" \
    build/release/bin/TovarinRecomp --build-dir "$guest_dir/build" >"$guest_log" 2>&1 &
guest=$!
status=0
PS3_NET_ONLINE=1 RELM_SERVER="127.0.0.1:$port" PS3_NP_ONLINE_ID=TovarinHost PS3_NET_P2P_PORT="$host_p2p" \
    build/release/bin/TovarinRecomp ${args[@]+"${args[@]}"} || status=$?
guest_status=0
wait "$guest" || guest_status=$?
guest=
if [ "$guest_status" != "$status" ]; then
    cp "$guest_log" build/release/online_guest.log
    echo "run.sh: the guest player ended with $guest_status (the host with $status); its output is in build/release/online_guest.log" >&2
fi
exit "$status"
