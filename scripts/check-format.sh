#!/bin/sh
# Checks that the C and C++ sources follow .clang-format (clang-format 14,
# scripts/install-deps.sh format); lists the files that differ and fails.
# With --fix it reformats them instead.
set -eu
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null; then
    echo "check-format: $clang_format not found (sh scripts/install-deps.sh format)" >&2
    exit 1
fi
files=$(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    "$clang_format" -i $files
    exit 0
fi
bad=""
for f in $files; do
    "$clang_format" --dry-run -Werror "$f" 2>/dev/null || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "check-format: these files differ from .clang-format (sh scripts/check-format.sh --fix):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "check-format: $(echo "$files" | wc -l) files follow .clang-format"
