#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The built programs, the emulator and its front carry Debian's hardening
# (dpkg-buildflags, hardening=+all): full RELRO (a GNU_RELRO segment and
# BIND_NOW), the stack protector (__stack_chk_fail), _FORTIFY_SOURCE (a
# fortified __*_chk call in each program) and PIE for every executable.
# With --deb, the same for the binaries in the Debian package.
#
#   hardening_test.sh FILE...
#   hardening_test.sh --deb PACKAGE_DIR
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "$1" = --deb ]; then
  debs=("$2"/*.deb)
  [ -f "${debs[0]}" ] || { echo "FAIL: no .deb in $2" >&2; exit 1; }
  dpkg-deb -x "${debs[0]}" "$scratch/root"
  mapfile -t files < <(find "$scratch/root/usr/bin" "$scratch/root/usr/lib" -type f \( -perm -u+x -o -name '*.so' \) | sort)
  [ "${#files[@]}" -eq 4 ] || { echo "FAIL: wanted 3 programs and the front, found: ${files[*]}" >&2; exit 1; }
else
  files=("$@")
fi
failures=0
fail() { echo "FAIL: $1: $2" >&2; failures=$((failures + 1)); }
for f in "${files[@]}"; do
  header=$(readelf -hW "$f")
  dynamic=$(readelf -dW "$f")
  segments=$(readelf -lW "$f")
  symbols=$(readelf --dyn-syms -W "$f")
  grep -q GNU_RELRO <<<"$segments" || fail "$f" "no GNU_RELRO segment (RELRO)"
  grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" || fail "$f" "not BIND_NOW (full RELRO)"
  grep -q ' __stack_chk_fail' <<<"$symbols" || fail "$f" "no __stack_chk_fail (stack protector)"
  if grep -q 'Position-Independent Executable' <<<"$header"; then
    grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" || fail "$f" "no fortified __*_chk call (_FORTIFY_SOURCE)"
  elif ! [[ $f == *.so ]]; then
    fail "$f" "not a position-independent executable (PIE)"
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "hardened: ${files[*]##*/}"
