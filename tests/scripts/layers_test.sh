#!/usr/bin/env bash
# The layer check on small trees of its own: a clean tree passes; a call without an
# include, an include without a call, a loop within one layer and a unit without a layer
# each fail, named with the pair and what ties it.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
check="$here/scripts/layers.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# unit FILE BODY: writes src/FILE.
unit() {
    mkdir -p "$(dirname "$tree/src/$1")"
    printf '%s\n' "$2" >"$tree/src/$1"
}

# build: compiles every .cpp of the tree where the check looks for the library's objects.
build() {
    local source object
    for source in $(cd "$tree/src" && find . -name '*.cpp' | sort); do
        object="$tree/build/CMakeFiles/qvcore.dir/src/${source#./}.o"
        mkdir -p "$(dirname "$object")"
        c++ -std=c++20 -c -I "$tree/src" "$tree/src/$source" -o "$object"
    done
}

# expect NAME STATUS TEXT: the check of the current tree ends with STATUS and, when TEXT
# is not empty, says TEXT.
expect() {
    local status=0 said
    said=$(python3 "$check" "$tree/build" "$tree" "$tree/layers.txt" 2>&1) || status=$?
    if [ "$status" != "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" <<<"$said"; }; then
        echo "FAIL $1: status $status, said:"
        echo "$said"
        failures=$((failures + 1))
    fi
}

# fresh: a tree of a ground unit and a unit above it that uses it.
fresh() {
    tree="$work/$1"
    mkdir -p "$tree"
    printf 'low/clock 0\nhigh/show 1\n' >"$tree/layers.txt"
    unit low/clock.h 'int tick();'
    unit low/clock.cpp '#include "low/clock.h"
int tick() { return 1; }'
    unit high/show.h 'int show();'
    unit high/show.cpp '#include "high/show.h"
#include "low/clock.h"
int show() { return tick(); }'
}

fresh clean
build
expect "a unit that uses a lower one" 0 "no loop, nothing climbs"

fresh call
unit low/clock.cpp 'int show();
int tick() { return show(); }'
build
expect "a call upwards without an include" 1 "climbs from layer 0 to 1: low/clock -> high/show: show()"

fresh include
unit low/clock.h '#include "high/show.h"
int tick();'
build
expect "an include upwards without a call" 1 'low/clock -> high/show: #include "high/show.h"'

fresh loop
printf 'low/clock 0\nhigh/show 0\n' >"$tree/layers.txt"
unit low/clock.cpp 'int show();
int tick() { return show(); }'
build
expect "two units of one layer that call each other" 1 "loop of high/show, low/clock"

fresh unlisted
unit low/extra.cpp 'int extra() { return 2; }'
build
expect "a unit without a layer" 1 "unit low/extra has no layer in layers.txt"

[ "$failures" -eq 0 ] && echo "layer check: every case as expected"
exit "$failures"
