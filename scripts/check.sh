#!/usr/bin/env bash
# Format and static checks of every C++ file in the repository: clang-format with the
# repository's .clang-format, then clang-tidy with the checks of .clang-tidy, on the
# compile commands of a build folder (made in build-check when none is given), then the
# layers of the units of src/ (scripts/layers.py, on the objects of that build).
#
#   scripts/check.sh            check: list what is off and end with status 1
#   scripts/check.sh --fix      reformat the files in place, then run clang-tidy
#   scripts/check.sh --format   check the format only (with --fix: reformat only)
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
tidy=1
build=${QV_CHECK_BUILD:-build-check}
for arg in "$@"; do
    case "$arg" in
        --fix) fix=1 ;;
        --format) tidy=0 ;;
        *)
            echo "usage: scripts/check.sh [--fix] [--format]" >&2
            exit 2
            ;;
    esac
done
jobs=${QV_JOBS:-$(nproc)}
mapfile -t files < <(git ls-files -co --exclude-standard '*.cpp' '*.h')

status=0
if [ $fix -eq 1 ]; then
    clang-format -i "${files[@]}"
    echo "== clang-format: ${#files[@]} files formatted"
elif ! clang-format --dry-run --Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/qvformat.$$"; then
    grep -E '^[^ ].*: (error|warning):' "${TMPDIR:-/tmp}/qvformat.$$" | cut -d: -f1 | sort |
        uniq -c | sed 's/^/   /' >&2
    echo "== clang-format: the files above are off the format (scripts/check.sh --fix)" >&2
    status=1
else
    echo "== clang-format: ${#files[@]} files in format"
fi
rm -f "${TMPDIR:-/tmp}/qvformat.$$"
[ $tidy -eq 1 ] || exit $status

# clang-tidy reads the compile commands; every source that a target builds is in them.
cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build" --target qvmanual >/dev/null
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$')
# clang-tidy exits non-zero when it finds something: its findings are collected first and
# then looked for, so that the pipeline's status cannot hide them.
findings=$(printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null || true)
if grep -E -A 3 '(error|warning):' <<<"$findings" >&2; then
    echo "== clang-tidy: the findings above" >&2
    status=1
else
    echo "== clang-tidy: ${#sources[@]} files pass"
fi
# The layers are read from the library's objects: every call counts, not only includes.
cmake --build "$build" --target qvcore -j "$jobs" >/dev/null
if ! python3 scripts/layers.py "$build"; then
    echo "== layers: the problems above (the layer of each unit is in scripts/layers.txt)" >&2
    status=1
fi
exit $status
