#!/usr/bin/env bash
# Prints the fenced block of language LANG that holds the text MARK in the
# Markdown file FILE; fails when there is none. The tests build the
# documents' programs from it.
#   bash scripts/fenced_block.sh FILE LANG MARK
set -euo pipefail
awk -v lang="$2" -v mark="$3" '
  $0 == "```" lang { inside = 1; block = ""; next }
  inside && $0 == "```" { if (index(block, mark)) { printf "%s", block; found = 1; exit } inside = 0; next }
  inside { block = block $0 "\n" }
  END { exit !found }' "$1"
