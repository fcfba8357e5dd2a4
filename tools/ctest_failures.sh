#!/bin/sh
# Prints, for each failed run of a test in the last ctest pass of build folder
# $1 (at most three), the last lines it wrote before its failure trailer, cut to
# 200 characters; nothing when every run passed. A failed pass ends its log with
# it, and so does a pass whose test failed once and passed on its second run:
# the end of a long log then says why, not only which.
dir="$1"
log="$dir/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
    / Testing: / && !name { name = substr($0, index($0, " Testing: ") + 10); n = 0; trailer = 0; next }
    name && /^Output:$/ { getline; out = 1; next }
    out && /^<end of output>$/ { out = 0; next }
    out && !trailer {
        if (index($0, "[  FAILED  ] ") == 1) { trailer = 1; next }
        lines[n % 6] = substr($0, 1, 200); n++
        next
    }
    name && !out && /^Test [A-Z]/ {
        if ($0 != "Test Passed." && shown < 3) {
            shown++
            print "== " name " failed; the end of what it wrote:"
            for (i = (n > 6 ? n - 6 : 0); i < n; i++) print "   " lines[i % 6]
        }
        name = ""
    }' "$log"
