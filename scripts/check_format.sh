#!/usr/bin/env bash
# Checks that every C and C++ source of the checkout is formatted with the
# project's .clang-format. The whole tree was formatted once, so checking all
# files is the same as checking what changed since, and needs no history.
# With --fix the files are formatted in place instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mode=(--dry-run --Werror)
if [[ ${1:-} == --fix ]]; then
  mode=(-i)
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
existing=()
for f in "${files[@]}"; do
  [[ -f $f ]] && existing+=("$f")
done

if clang-format "${mode[@]}" "${existing[@]}"; then
  echo "check_format: ${#existing[@]} files formatted as .clang-format asks"
else
  echo "check_format: files above differ from .clang-format (scripts/check_format.sh --fix formats them)" >&2
  exit 1
fi
