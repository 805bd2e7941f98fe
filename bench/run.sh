#!/usr/bin/env bash
# Builds the benchmark in release mode, runs it (medians of 9 repetitions,
# interleaved, all cases side by side in one process) and the two peak-memory
# runs; the reference host's peak memory on large PNG and JPEG inputs;
# cross-builds the Windows DLL with its benchmark and runs that under Wine;
# prints one table; then times the reference host on photograph-like inputs
# (bench/host_bench.py), unless asked for the writer alone:
#   bash bench/run.sh [writer]
# Every run starts and ends with the machine and its load, so that a quoted
# run comes with what it ran on (docs/performance.md keeps the log of each).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
only=${1:-all}
[[ $only == all || $only == writer ]] || { echo "usage: $0 [writer]" >&2; exit 2; }

echo "run: $(date -u +%Y-%m-%dT%H:%M:%SZ), commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo "machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(nproc) processors," \
  "$(awk '/^MemTotal/ { printf "%d GiB", $2 / 1048576 }' /proc/meminfo)"
echo "load average at the start (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
trap 'echo "load average at the end (1, 5, 15 min): $(cut -d" " -f1-3 /proc/loadavg)"' EXIT

bash "$root/scripts/install-deps.sh" bench
bash "$root/scripts/install-deps.sh" windows
(cd "$root" && cmake --preset bench >/dev/null)
cmake --build "$build" -j "$(nproc)" >/dev/null

bench=$build/bin/tgawr_bench
"$bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$build/timings.json" --benchmark_out_format=json >"$build/console.log" 2>&1 ||
  { cat "$build/console.log"; exit 1; }
large=$("$bench" --peak-memory 16384 16384)
narrow=$("$bench" --peak-memory 16 16384)

# The reference host converting 16000 x 16000 RGB images, made row by row.
host_memory=$build/host-memory.txt
: >"$host_memory"
for format in png jpeg; do
  input=$build/large.$format
  [[ -s $input ]] || "$build/bin/make_large_image" "$format" 16000 16000 "$input"
  /usr/bin/time -f "$format %M" -a -o "$host_memory" "$build/bin/tgawr-save" --quiet "$input" "$build/large.tga"
  rm -f "$build/large.tga"
done

windows=$root/build-bench-windows
(cd "$root" && cmake --preset windows-bench >/dev/null)
cmake --build "$windows" -j "$(nproc)" >/dev/null
(cd "$windows/bin" && WINEPREFIX=$windows/wine-prefix WINEDEBUG=-all wine tgawr_bench_win32.exe) |
  tr -d '\r' >"$windows/dll.txt"

/usr/bin/python3 "$root/bench/report.py" "$build/timings.json" "$large" "$narrow" "$windows/dll.txt" \
  "$host_memory"
[[ $only == all ]] || exit 0
# tgawr-save on photograph-like inputs of each format, against gm convert and
# the libraries alone; --stamp; the BMP's peak memory; batches to memory.
/usr/bin/python3 "$root/bench/host_bench.py" "$build/bin" "$build/host-inputs" 9
