#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs lintian on the Debian package: it must print nothing (no error, no
# warning). Skipped (status 77) where lintian is not installed; under CI
# (CI=true), which installs it, that is a failure.
#
#   lintian_test.sh PACKAGE_DIR
set -euo pipefail
if ! command -v lintian >/dev/null; then
  if [ "${CI:-}" = true ]; then echo "FAIL: lintian is not installed, and under CI no test may skip" >&2; exit 1; fi
  echo "lintian is not installed: skipped"
  exit 77
fi
debs=("$1"/*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no .deb in $1" >&2; exit 1; }
status=0
report=$(lintian --fail-on error,warning "${debs[0]}" 2>/dev/null) || status=$?
if [ -n "$report" ] || [ "$status" -ne 0 ]; then
  echo "$report"
  echo "FAIL: lintian (status $status) on $(basename "${debs[0]}")" >&2
  exit 1
fi
echo "lintian: nothing to report on $(basename "${debs[0]}")"
