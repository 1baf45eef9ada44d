#!/bin/sh
# clang-tidy and cppcheck over src/, with the compile commands of a configured build folder.
# scripts/lint-known.txt lists findings that are known and being worked off (file, name, check);
# anything else fails the lint. An entry that no longer matches anything is named, to be taken out.
set -eu
BUILD=${1:-build}
JOBS=${JOBS:-$(nproc)}
KNOWN=${KNOWN:-scripts/lint-known.txt}
[ -f "$BUILD/compile_commands.json" ] || { echo "lint: configure $BUILD first" >&2; exit 2; }
# Generated Qt sources (moc) are not ours to lint.
files=$(find src -name '*.cpp' | sort)
status=0
echo "lint: clang-tidy over $(echo "$files" | wc -l) files"
tidy=0
echo "$files" | xargs -P "$JOBS" -n 4 clang-tidy -p "$BUILD" --quiet >"$BUILD/clang-tidy.log" 2>&1 || tidy=1
# One line per finding, paths from the top of the tree: PATH:LINE:COL: error: TEXT [CHECK,...]
grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' "$BUILD/clang-tidy.log" | sed "s|^$(pwd)/||" | sort -u \
    >"$BUILD/clang-tidy.found" || true
touch "$KNOWN"
awk -v known_file="$KNOWN" -v stale_file="$BUILD/clang-tidy.stale" '
    BEGIN {
        while ((getline line < known_file) > 0) {
            if (line ~ /^[ \t]*(#|$)/) continue
            split(line, f, /[ \t]+/)
            n++; kpath[n] = f[1]; kname[n] = f[2]; kcheck[n] = f[3]; used[n] = 0
        }
    }
    {
        path = $0; sub(/:.*/, "", path)
        check = $0; sub(/.*\[/, "", check); sub(/[],].*/, "", check)
        name = ""
        if (match($0, /'\''[^'\'']*'\''/)) name = substr($0, RSTART + 1, RLENGTH - 2)
        listed = 0
        for (i = 1; i <= n; i++)
            if (kpath[i] == path && kcheck[i] == check && (kname[i] == "*" || kname[i] == name)) { used[i] = 1; listed = 1 }
        if (!listed) print
    }
    END {
        for (i = 1; i <= n; i++) if (!used[i]) print kpath[i] " " kname[i] " " kcheck[i] > stale_file
    }
' "$BUILD/clang-tidy.found" >"$BUILD/clang-tidy.new"
if [ -s "$BUILD/clang-tidy.new" ]; then
    head -100 "$BUILD/clang-tidy.new"; echo "lint: clang-tidy found problems" >&2; status=1
elif [ $tidy -ne 0 ] && [ ! -s "$BUILD/clang-tidy.found" ]; then
    tail -40 "$BUILD/clang-tidy.log"; echo "lint: clang-tidy failed" >&2; status=1
fi
if [ -s "$BUILD/clang-tidy.stale" ]; then
    cat "$BUILD/clang-tidy.stale"; echo "lint: these entries of $KNOWN no longer match anything: take them out" >&2
fi
rm -f "$BUILD/clang-tidy.stale"
echo "lint: cppcheck"
if ! cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ -j "$JOBS" \
        --enable=warning,performance,portability --inline-suppr \
        --suppress=missingIncludeSystem --suppress=unknownMacro \
        -I src src 2>"$BUILD/cppcheck.log"; then
    cat "$BUILD/cppcheck.log"; echo "lint: cppcheck found problems" >&2; status=1
fi
[ $status -eq 0 ] && echo "lint: clean"
exit $status
