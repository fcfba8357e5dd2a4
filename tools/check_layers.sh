#!/bin/sh
# Checks the floors of the source tree: every #include "runtime/..." (or of the
# title's side) names a header of the including file's own folder or of a floor
# below it, and platform headers appear only inside runtime/host/. The floors,
# lowest first: runtime/host; runtime/vm; runtime/ppu; the PPU core's
# diagnostics (runtime/ppu/diag), which watch the core; runtime/lv2; the other
# firmware libraries (which do not include one another); SPURS
# (runtime/spurs), which runs its jobs and tasks on the SPU runtime; the shader, pipeline
# and texture code (runtime/rsx_shaders), which reads the command processor's
# records (runtime/gcm); the renderers, which drive it and do not include one
# another; src and generated.
# Prints every offending line and exits 1 when there is one.
root=${1:-.}
cd "$root" || exit 2

# Edges still waiting for their own change (file:included header), each one
# line; an entry that no longer occurs is reported too, so the list shrinks.
allowed='
'

find runtime src generated -name '*.h' -o -name '*.cpp' | sort | while read -r f; do
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"]\)\([^>"]*\)[>"].*/\1 \2/p' "$f" |
        while read -r kind inc; do echo "$f $kind $inc"; done
done | awk -v allowed="$allowed" '
function floor(p) {
    if (p ~ /^runtime\/host\//) return 0
    if (p ~ /^runtime\/vm\//) return 1
    if (p ~ /^runtime\/ppu\/diag\//) return 2.5
    if (p ~ /^runtime\/ppu\//) return 2
    if (p ~ /^runtime\/lv2\//) return 3
    if (p ~ /^runtime\/(d3d12|rsx_alt)\//) return 6
    if (p ~ /^runtime\/rsx_shaders\//) return 5
    if (p ~ /^runtime\/spurs\//) return 4.5
    if (p ~ /^runtime\//) return 4
    if (p ~ /^(src|generated)\//) return 7
    return -1
}
function folder(p,   a) { split(p, a, "/"); return a[1] "/" a[2] }
BEGIN {
    n = split(allowed, lines, "\n")
    for (i = 1; i <= n; ++i) if (lines[i] != "") ok[lines[i]] = 0
    platform = "^(SDL2/[A-Za-z_0-9]+|SDL[A-Za-z_0-9]*|unistd|fcntl|pthread|dlfcn|signal|dirent|poll|sched|termios|execinfo|link|windows|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+)\\.h$"
}
{
    file = $1; kind = $2; inc = $3; bad = 0
    if (kind == "\"") {
        a = floor(file); b = floor(inc)
        if (a >= 0 && b >= 0 && (b > a || ((a == 4 || a == 6) && a == b && folder(file) != folder(inc)))) bad = 1
    } else if (inc ~ platform && file !~ /^runtime\/host\//) {
        bad = 1
    }
    if (!bad) next
    key = file ":" inc
    if (key in ok) { ok[key] = 1; next }
    print file " includes " inc; failed = 1
}
END {
    for (k in ok) if (!ok[k]) { print "no longer needed in the waiting list: " k; failed = 1 }
    exit failed
}'
