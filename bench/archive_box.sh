#!/usr/bin/env bash
# Diskettes an hour of an unattended archive on the timing model: a box of COUNT 1.44M
# diskettes a drive, each full of data, read on one drive and then on two at once. Each
# virtual drive runs its timing model at SPEED times real time, and its plan puts the next
# diskette in as soon as the one before has been read (a quick hand), so the figures are the
# drives' own; the hour is of the model's time (wall time / SPEED).
#   bench/archive_box.sh [COUNT (default 4)] [SPEED (default 0.1)] [TRELVAN-CLI]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-4}
speed=${2:-0.1}
cli=$(realpath -e "${3:-build/default/src/cli/trelvan-cli}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfs=$(command -v mkfs.fat || echo /sbin/mkfs.fat)

box() {  # DRIVE: a chain of diskettes in $dir/DRIVE.img
  local d=$1 i
  for i in $(seq 1 "$count"); do
    rm -f "$dir/$d$i.img"
    "$mkfs" -C -n "$d$i" "$dir/$d$i.img" 1440 >/dev/null
    head -c 1400000 /dev/urandom >"$dir/$d$i.bin"
    mcopy -i "$dir/$d$i.img" "$dir/$d$i.bin" ::/DATA.BIN
    { echo "speed $speed"; [ "$i" -lt "$count" ] && echo "change after 1 seconds to $d$((i + 1)).img"; } \
      >"$dir/$d$i.img.faults" || true
  done
  cp "$dir/${d}1.img" "$dir/$d.img"
  cp "$dir/${d}1.img.faults" "$dir/$d.img.faults"
}

run() {  # DIR EXPECTED ARGS...: seconds until EXPECTED diskettes are catalogued and the box ends
  local out=$1 expected=$2 start end
  shift 2
  start=$(date +%s%N)
  (while [ "$(cat "$out/catalog.jsonl" 2>/dev/null | wc -l)" -lt "$expected" ]; do sleep 0.05; done) |
    "$cli" "$@" "$out" 2>/dev/null || true
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

box A
one=$(run "$dir/one" "$count" --drive=A="$dir/A.img" archive A:)
box A
box B
two=$(run "$dir/two" $((count * 2)) --drive=A="$dir/A.img" --drive=B="$dir/B.img" archive A: B:)
perhour() { echo "scale=1; $1 * 3600 * $speed / $2" | bc; }
printf '| Drives | Diskettes | Wall s | Model s | Diskettes an hour (model) |\n|---|---:|---:|---:|---:|\n'
printf '| 1 | %s | %s | %s | %s |\n' "$count" "$one" "$(echo "scale=1; $one / $speed" | bc)" \
  "$(perhour "$count" "$one")"
printf '| 2 | %s | %s | %s | %s |\n' $((count * 2)) "$two" "$(echo "scale=1; $two / $speed" | bc)" \
  "$(perhour $((count * 2)) "$two")"
echo "two drives / one: $(echo "scale=2; 2 * $one / $two" | bc) x"
