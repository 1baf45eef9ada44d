#!/bin/sh
# The main job on the bundled demo group and simulated programmers: build the demo group, write
# it into the cartridges of two simulated programmers with verification, read one back and compare
# it with the image. Exits nonzero on any mismatch and leaves nothing running.
set -eu
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
LMK=$(cd "$BUILD" && pwd)/src/app/lmk
[ -x "$LMK" ] || { echo "demo: нет $LMK (сначала соберите программу)" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
    exec 3>&- 2>/dev/null || true
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Keeps the files' dates: a file system whose clock runs ahead would date a fresh copy after
# the current time, and the build refuses a voice made in the future.
cp -r --preserve=timestamps "$ROOT/examples/demo" "$work/demo"
echo "== lmk build: демонстрационная группа"
"$LMK" build "$work/demo/demo.mrg" -o "$work/image.bin" --page-map "$work/map.bin"
length=$(wc -c < "$work/image.bin")

echo "== lmk sim: два программатора-имитатора, чистые ЛМК на 2 МБ и на 4 МБ"
mkfifo "$work/sim.in"
"$LMK" sim --dir "$work/sim" -n 1 --insert 44 < "$work/sim.in" > "$work/sim.out" 2>&1 &
sim_pid=$!
exec 3> "$work/sim.in"
echo "add 52" >&3
i=0
until [ -e "$work/sim/ttyLMK1" ]; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "demo: имитатор не запустился" >&2; cat "$work/sim.out" >&2; exit 1; }
    sleep 0.1
done
sleep 0.2
export KORVIS_SIM="$work/sim"
"$LMK" devices

echo "== lmk write --verify: обе ЛМК"
"$LMK" write --image "$work/image.bin" --page-map "$work/map.bin" --count 2 --verify --log "$work/write.csv" \
    < /dev/null

echo "== lmk read: ЛМК на 4 МБ, вынутая и вставленная снова"
echo "reinsert 1" >&3
"$LMK" read --port "$work/sim/ttyLMK1" -o "$work/back.bin" < /dev/null
if cmp -s -n "$length" "$work/image.bin" "$work/back.bin"; then
    same=да
else
    same=нет
fi
echo "quit" >&3
exec 3>&-
wait "$sim_pid" 2>/dev/null || true
sim_pid=

written=$(grep -c ',written,' "$work/write.csv" || true)
echo "== итог"
echo "образ: $length байт; записано и проверено ЛМК: $written из 2; прочитанное совпадает с образом: $same"
[ "$written" = 2 ] && [ "$same" = да ] || { echo "demo: ОШИБКА" >&2; exit 1; }
echo "demo: успешно"
