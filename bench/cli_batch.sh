#!/usr/bin/env bash
# The fixed cost of one trelvan-cli run: `trelvan-cli info` over a batch of 1.44M image files
# (hard links of one, so that every run finds its file in the page cache), next to mtools' mdir
# of the same files and to starting /bin/true, in milliseconds a run, with the minor page
# faults of one run.
#   bench/cli_batch.sh [COUNT (default 1000)] [TRELVAN-CLI (default build/default/src/cli/trelvan-cli)]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000}
cli=$(realpath -e "${2:-build/default/src/cli/trelvan-cli}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfs=$(command -v mkfs.fat || echo /sbin/mkfs.fat)
"$mkfs" -C -n BATCH "$dir/0.img" 1440 >/dev/null
for i in $(seq 1 $((count - 1))); do ln "$dir/0.img" "$dir/$i.img"; done

per_run() {  # command... : milliseconds a run over the batch
  local start end
  start=$(date +%s%N)
  for i in $(seq 0 $((count - 1))); do "$@" "$dir/$i.img" >/dev/null 2>&1 || true; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / 1000000 / $count" | bc
}
faults() { /usr/bin/time -f %R "$@" "$dir/0.img" 2>&1 >/dev/null | tail -1; }

printf '| Command | ms a run | minor page faults a run |\n|---|---:|---:|\n'
printf '| trelvan-cli info | %s | %s |\n' "$(per_run "$cli" info)" "$(faults "$cli" info)"
printf '| mdir -i | %s | %s |\n' "$(per_run mdir -i)" "$(faults mdir -i)"
printf '| /bin/true | %s | %s |\n' "$(per_run /bin/true)" "$(faults /bin/true)"
