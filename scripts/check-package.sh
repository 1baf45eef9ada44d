#!/bin/sh
# Builds the .deb from a finished build folder, unpacks it and checks what an installation gets:
# the files, what Debian's own checkers say of them, and that every library the programs load
# comes with the packages the .deb depends on.
set -eu
BUILD=$(cd "$1" && pwd)
OUT="$BUILD/package-check"
rm -rf "$OUT"
mkdir -p "$OUT"
fail() { echo "package check: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$OUT/deb" >"$OUT/cpack.log" 2>&1) || { cat "$OUT/cpack.log"; fail "cpack failed"; }
DEB=$(ls "$OUT"/deb/*.deb)
dpkg-deb -x "$DEB" "$OUT/root"
dpkg-deb -e "$DEB" "$OUT/control"
R="$OUT/root"
ID=ru.informertimora.korvis
MIME=application/x-korvis-route-group

for f in usr/bin/korvis usr/bin/lmk \
         usr/share/korvis/firmware \
         usr/share/applications/$ID.desktop \
         usr/share/metainfo/$ID.metainfo.xml \
         usr/share/mime/packages/$ID.xml \
         usr/share/icons/hicolor/48x48/apps/korvis.png \
         usr/share/icons/hicolor/scalable/apps/korvis.svg \
         usr/share/man/man1/korvis.1.gz usr/share/man/man1/lmk.1.gz \
         usr/share/doc/korvis/copyright usr/share/doc/korvis/changelog.gz \
         usr/lib/udev/rules.d/70-korvis-programmer.rules; do
    [ -e "$R/$f" ] || fail "missing /$f"
done
[ -d "$R/usr/local" ] && fail "files under /usr/local"

file "$R/usr/share/icons/hicolor/48x48/apps/korvis.png" | grep -q "PNG image data, 48 x 48" || fail "icon is not a 48x48 PNG"
for m in korvis lmk; do
    warn=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$R/usr/share/man/man1/$m.1.gz" 2>&1 >/dev/null)
    [ -z "$warn" ] || fail "man page $m.1: $warn"
done
grep -q 'TAG+="uaccess"' "$R/usr/lib/udev/rules.d/70-korvis-programmer.rules" || fail "udev rule without uaccess"

# Debian's checkers. lintian: no errors and no warnings (the overrides say why for the few
# informational notes that stay).
desktop-file-validate "$R/usr/share/applications/$ID.desktop" || fail "desktop entry rejected"
appstreamcli validate --no-net --pedantic "$R/usr/share/metainfo/$ID.metainfo.xml" >"$OUT/appstream.log" 2>&1 ||
    { cat "$OUT/appstream.log"; fail "AppStream metainfo rejected"; }
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$R/usr/share/metainfo/$ID.metainfo.xml" ||
    fail "metainfo does not launch $ID.desktop"
lintian --fail-on error,warning --display-info "$DEB" >"$OUT/lintian.log" 2>&1 ||
    { cat "$OUT/lintian.log"; fail "lintian rejected the package"; }

# A group file opens in korvis: the MIME database made from the package's type maps *.mrg to it,
# and the desktop entry takes that type and a file.
mkdir -p "$OUT/mime/packages"
cp "$R/usr/share/mime/packages/$ID.xml" "$OUT/mime/packages/"
update-mime-database "$OUT/mime" >"$OUT/mime.log" 2>&1 || { cat "$OUT/mime.log"; fail "MIME type rejected"; }
grep -q "^50:$MIME:\*\.mrg$" "$OUT/mime/globs2" || fail "*.mrg is not $MIME"
grep -q "^MimeType=.*$MIME;" "$R/usr/share/applications/$ID.desktop" || fail "desktop entry does not take $MIME"
grep -q "^Exec=korvis %f$" "$R/usr/share/applications/$ID.desktop" || fail "desktop entry does not pass the file"

# Stripped and hardened.
for b in korvis lmk; do
    file "$R/usr/bin/$b" | grep -q ", stripped" || fail "/usr/bin/$b is not stripped"
    file "$R/usr/bin/$b" | grep -q "pie executable" || fail "/usr/bin/$b is not position-independent"
    readelf -d "$R/usr/bin/$b" | grep -q "BIND_NOW" || fail "/usr/bin/$b is not bound at start"
    readelf -lW "$R/usr/bin/$b" | grep -q "GNU_RELRO" || fail "/usr/bin/$b has no read-only relocations"
done

# Every library the programs load, and Qt's X11 platform plugin with its libraries, come from a
# package that the .deb depends on, directly or through those packages' own dependencies.
depends=$(dpkg-deb -f "$DEB" Depends)
dpkg-query -W -f='${Package}\t${Depends}, ${Pre-Depends}\n' >"$OUT/installed-depends"
echo "$depends" | awk -F'\t' '
    function names(list, out,   n, parts, i, p) {   # "a (>= 1), b | c" -> a b c
        n = split(list, parts, /[,|]/)
        for (i = 1; i <= n; i++) { p = parts[i]; sub(/\(.*/, "", p); sub(/:any/, "", p); gsub(/ /, "", p); if (p != "") out[p] = 1 }
    }
    FILENAME == "-" { names($0, todo); next }
    { deps[$1] = $2 }
    END {
        while (length(todo) > 0) {
            for (p in todo) { delete todo[p]; if (p in seen) continue; seen[p] = 1; if (p in deps) names(deps[p], todo) }
        }
        for (p in seen) print p
    }' - "$OUT/installed-depends" | sort >"$OUT/closure"
in_closure() { grep -qx "$1" "$OUT/closure"; }
xcb=$(ls /usr/lib/*/qt6/plugins/platforms/libqxcb.so 2>/dev/null | head -1)
[ -n "$xcb" ] || fail "Qt's xcb platform plugin is not installed here"
xcbpkg=$(dpkg -S "$xcb" | cut -d: -f1)
in_closure "$xcbpkg" || fail "Qt's xcb platform plugin ($xcbpkg) is not among the dependencies"
: >"$OUT/libs"
for b in "$R/usr/bin/korvis" "$R/usr/bin/lmk" "$xcb"; do
    ldd "$b" >"$OUT/ldd.log" 2>&1 || { cat "$OUT/ldd.log"; fail "ldd $b failed"; }
    grep -q "not found" "$OUT/ldd.log" && { cat "$OUT/ldd.log"; fail "$b needs a library that is not installed"; }
    awk -v b="$b" '$2 == "=>" && $3 ~ /^\// { print $3, b }' "$OUT/ldd.log" >>"$OUT/libs"
done
# dpkg knows a file under the name its package gives it: /lib or /usr/lib, link or target. One
# look-up for all of them: each dpkg -S reads the whole database.
sort -u "$OUT/libs" | while read -r lib b; do
    real=$(readlink -f "$lib")
    for n in "$lib" "$real"; do
        printf '%s %s\n%s %s\n%s /usr%s\n' "$lib" "$n" "$lib" "${n#/usr}" "$lib" "${n#/usr}"
    done
done | sort -u >"$OUT/names"
dpkg -S $(cut -d' ' -f2 "$OUT/names" | sort -u) 2>/dev/null | grep -v '^diversion' >"$OUT/owners" || true
sort -u "$OUT/libs" | while read -r lib b; do
    pkg=$(awk -v lib="$lib" '
        FILENAME == ARGV[1] { if ($1 == lib) want[$2] = 1; next }
        { i = index($0, ": "); path = substr($0, i + 2); if (path in want) { split(substr($0, 1, i - 1), p, /[:,]/); print p[1]; exit } }
        ' "$OUT/names" "$OUT/owners")
    [ -n "$pkg" ] || fail "$lib (needed by $b) belongs to no package"
    in_closure "$pkg" || fail "$lib (needed by $b) comes from $pkg, which the package does not depend on"
done

version=$(dpkg-deb -f "$DEB" Version)
[ "$version" = "$(LD_LIBRARY_PATH= "$R/usr/bin/lmk" --version | awk '{print $2}')" ] || fail "package version $version differs from lmk --version"
echo "$depends" | grep -q libmpg123 || fail "Depends lacks libmpg123 (shlibdeps)"
for lib in libqt6multimedia6 libsoxr0 libsndfile1; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib (the preview)"
done
[ -x "$OUT/control/postinst" ] && grep -q "udevadm control --reload-rules" "$OUT/control/postinst" || fail "postinst does not reload udev rules"
echo "package check: $(basename "$DEB") ok"
