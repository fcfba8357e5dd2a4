#!/bin/sh
# Prints, for each test the last ctest pass in build folder $1 saw fail (at
# most three), the last lines it wrote before its failure trailer, cut to 200
# characters: the end of a long log then says why, not only which.
dir="$1"
failed="$dir/Testing/Temporary/LastTestsFailed.log"
log="$dir/Testing/Temporary/LastTest.log"
[ -f "$failed" ] && [ -f "$log" ] || exit 0
sed 's/^[0-9]*://' "$failed" | head -n 3 | while IFS= read -r name; do
    echo "== the end of what $name wrote:"
    awk -v name="$name" '
        index($0, " Testing: " name) && substr($0, index($0, " Testing: ") + 10) == name { mine = 1; trailer = 0; next }
        mine && /^Output:$/ { getline; out = 1; n = 0; next }
        mine && out && /^<end of output>$/ { out = 0; mine = 0; done = 1 }
        mine && out && !trailer {
            if (index($0, "[  FAILED  ] ") == 1) { trailer = 1; next }
            lines[n % 6] = substr($0, 1, 200); n++
        }
        END {
            if (!done && !n) exit
            for (i = (n > 6 ? n - 6 : 0); i < n; i++) print "   " lines[i % 6]
        }' "$log"
done
