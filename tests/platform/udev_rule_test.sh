#!/bin/sh
# The programmers' udev rule run by udev's own engine (udevadm test) on a mocked device tree
# (umockdev): the programmer gets the seat's access, ModemManager's ignore flag and its
# by-serial link; other adapters, plain serial ports and virtual ttys get none of them.
#
# udevadm test creates links and database files and changes device nodes for real. It runs here
# only inside a private mount namespace: /dev and /run are fresh tmpfs, /sys is read-only, and
# the system's rule folders are covered so that only the rule under test is loaded. Nothing of
# this machine's /dev, /run/udev or device nodes is touched.
#
# Usage: udev_rule_test.sh RULE DEVICES.umockdev     (exit 77: skipped)
set -eu

SKIP=77
SYSTEM_RULE_DIRS="/etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d"

# Each case: the tty's sysfs path, then what udev must give it: uaccess tag, ModemManager's
# ignore flag, the by-serial link (or "-" for none).
CASES="
/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/tty/ttyACM0 yes yes /dev/lmk/by-serial/LMK0012345
/devices/pci0000:00/0000:00:14.0/usb1/1-1 no no -
/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0 no no -
/devices/pnp0/00:04/tty/ttyS0 no no -
/devices/virtual/tty/tty1 no no -
/devices/virtual/tty/console no no -
/devices/virtual/tty/ptmx no no -
"

inside() {
    rule=$1 devices=$2 out=$3
    mount -t tmpfs -o mode=755 tmpfs /run
    mount -t tmpfs -o mode=755 tmpfs /dev
    # umockdev gives each mocked tty a pseudo-terminal of its own.
    mkdir /dev/pts
    mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
    ln -s pts/ptmx /dev/ptmx
    mknod -m 666 /dev/null c 1 3
    mount -o bind,remount,ro /sys
    for d in $SYSTEM_RULE_DIRS; do
        [ -d "$d" ] && [ ! -L "$d" ] && mount -t tmpfs -o mode=755 tmpfs "$d"
    done
    # The last word before udevadm runs: every one of these must hold, or nothing runs.
    for m in /run /dev; do
        [ "$(stat -f -c %T "$m")" = tmpfs ] || { echo "udev rule test: $m is not a private tmpfs" >&2; exit 1; }
    done
    case "$(awk '$5 == "/sys" { o = $6 } END { print o }' /proc/self/mountinfo)" in
        ro,* | ro) ;;
        *) echo "udev rule test: /sys is not read-only" >&2; exit 1 ;;
    esac
    # udev reads /run/udev/rules.d as well: the rule goes onto the private /run.
    mkdir -p /run/udev/rules.d
    cp "$rule" /run/udev/rules.d/

    echo "$CASES" | while read -r path _; do
        [ -n "$path" ] || continue
        name=$(echo "$path" | tr '/:' '__')
        umockdev-run -d "$devices" -- udevadm test --action=add "/sys$path" >"$out/$name.log" 2>&1 ||
            { cat "$out/$name.log"; echo "udev rule test: udevadm test failed on $path" >&2; exit 1; }
    done
}

if [ "${1:-}" = "--inside" ]; then
    shift
    inside "$@"
    exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 RULE DEVICES.umockdev" >&2; exit 2; }
rule=$(realpath "$1")
devices=$(realpath "$2")
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: udevadm test may run only in a private mount namespace, and making one needs root"
    exit $SKIP
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no private mount namespace can be made here (unshare --mount refused)"
    exit $SKIP
fi
for tool in udevadm umockdev-run; do
    command -v $tool >/dev/null || { echo "udev rule test: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
unshare --mount --propagation private sh "$0" --inside "$rule" "$devices" "$out"

failures=0
check() {  # path, what, wanted, got
    if [ "$3" != "$4" ]; then
        echo "FAIL $1: $2 should be '$3', udev gave '$4'"
        failures=$((failures + 1))
    fi
}
echo "$CASES" | {
    while read -r path uaccess mm link; do
        [ -n "$path" ] || continue
        log="$out/$(echo "$path" | tr '/:' '__').log"
        # The properties udev computed follow the debug lines, one KEY=value a line.
        if ! grep -qx "DEVPATH=$path" "$log"; then
            cat "$log"
            echo "FAIL $path: udevadm test did not run on the mocked device"
            failures=$((failures + 1))
            continue
        fi
        tags=$(sed -n 's/^TAGS=//p' "$log")
        case "$tags" in *:uaccess:*) got=yes ;; *) got=no ;; esac
        check "$path" "uaccess" "$uaccess" "$got"
        [ "$(sed -n 's/^ID_MM_DEVICE_IGNORE=//p' "$log")" = 1 ] && got=yes || got=no
        check "$path" "ID_MM_DEVICE_IGNORE=1" "$mm" "$got"
        got=$(sed -n 's/^DEVLINKS=//p' "$log")
        check "$path" "DEVLINKS" "$([ "$link" = - ] || echo "$link")" "$got"
    done
    [ $failures -eq 0 ] || { echo "udev rule test: $failures failures"; exit 1; }
}
echo "udev rule test: $(echo "$CASES" | grep -c .) devices ok"
