#!/usr/bin/env bash
# Every C and C++ source keeps the style of .clang-format: lists the files that drift and fails.
# Fix them with: clang-format-14 -i <files>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z '*.cpp' '*.h' '*.c'; }
else
  list() { find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0; }
fi
drifted="$(list | xargs -0 -P"$(nproc)" -n 40 clang-format-14 --dry-run 2>&1 | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)"
if [ -n "$drifted" ]; then
  echo "check_format.sh: these files do not keep .clang-format's style (clang-format-14 -i <file>):" >&2
  echo "$drifted" >&2
  exit 1
fi
