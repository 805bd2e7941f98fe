#!/bin/sh
# Runs the host-call fuzzer for SECONDS over the committed corpus, keeping what
# it finds in a scratch folder; any crash, leak or malformed file fails.
#   sh fuzz/run_fuzzer.sh FUZZER [SECONDS]
set -eu
fuzzer=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$PWD/" "$scratch" "$here/corpus"
