#!/bin/sh
# Fails unless the module's dynamic symbol table defines exactly the two
# entry points a host looks up.
set -eu
module=$1
actual=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort)
expected=$(printf '%s\n' moduleIdentify newOvraFileAnalyzer)
if [ "$actual" != "$expected" ]; then
    echo "module $module defines other dynamic symbols:" >&2
    echo "$actual" >&2
    exit 1
fi
echo "exports: $(echo "$actual" | tr '\n' ' ')"
