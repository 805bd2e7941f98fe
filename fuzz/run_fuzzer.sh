#!/bin/sh
# Runs a fuzzer for SECONDS over its committed corpus (fuzz/corpus/NAME for
# NAME_fuzzer), keeping what it finds in a scratch folder; any crash, leak or
# malformed file fails. Further arguments go to libFuzzer (-jobs=4
# -workers=4, say).
#   sh fuzz/run_fuzzer.sh FUZZER [SECONDS [FLAGS...]]
set -eu
fuzzer=$1
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$fuzzer")
corpus=$here/corpus/${name%_fuzzer}
export LSAN_OPTIONS=suppressions=$here/../tests/support/lsan_suppressions.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$PWD/" "$@" "$scratch" "$corpus"
