#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source, script and build file carries the line
# "SPDX-License-Identifier: MIT" in its first three lines (a script's
# shebang comes first). Lists every file that lacks it. Skipped (status 77)
# outside a git checkout, where the tracked files are not known; under CI
# (CI=true), which runs on a clone, that is a failure.
#
#   license_headers_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
if ! files=$(git -C "$source_dir" ls-files 2>/dev/null) || [ -z "$files" ]; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $source_dir is not a git checkout (or git is missing), and under CI no test may skip" >&2
    exit 1
  fi
  echo "$source_dir is not a git checkout: skipped"
  exit 77
fi

wanted() {  # path
  case $1 in
    *.cpp | *.h | *.c | *.s | *.sh | *.cmake | *.cmake.in | CMakeLists.txt | */CMakeLists.txt) return 0 ;;
  esac
  local first=
  [ -f "$source_dir/$1" ] || return 1
  IFS= read -r -n 2 first <"$source_dir/$1" 2>/dev/null || true
  [ "$first" = '#!' ]
}

checked=0
missing=()
while IFS= read -r file; do
  wanted "$file" || continue
  checked=$((checked + 1))
  grep -q 'SPDX-License-Identifier: MIT' <<<"$(head -n 3 "$source_dir/$file")" || missing+=("$file")
done <<<"$files"

if [ "${#missing[@]}" -gt 0 ]; then
  printf 'no SPDX-License-Identifier: MIT line at the top of:\n'
  printf '  %s\n' "${missing[@]}"
  echo "FAIL: ${#missing[@]} of $checked files lack the licence line" >&2
  exit 1
fi
echo "licence line: all $checked source, script and build files carry it"
