#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Under CI (CI=true) a test that cannot run fails instead of skipping;
# elsewhere it skips. Checked on a GoogleTest case whose tool is missing
# (sigrok-cli, hidden by an empty PATH) and on a script test outside a git
# checkout.
#
#   ci_no_skip_test.sh GTEST_BINARY GTEST_CASE LICENCE_SCRIPT
set -uo pipefail
binary=$1 case=$2 licence=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
expect() {  # wanted-status description command...
  local wanted=$1 what=$2 status
  shift 2
  "$@" >"$scratch/out" 2>&1
  status=$?
  if [ "$status" -ne "$wanted" ]; then
    echo "FAIL: $what: status $status, wanted $wanted" >&2
    cat "$scratch/out" >&2
    failures=$((failures + 1))
  fi
}
expect 0 "a GoogleTest skip outside CI" env -u CI PATH="$scratch" "$binary" --gtest_filter="$case"
grep -q "SKIPPED" "$scratch/out" || { echo "FAIL: the case did not skip" >&2; failures=$((failures + 1)); }
expect 1 "a GoogleTest skip under CI" env CI=true PATH="$scratch" "$binary" --gtest_filter="$case"
grep -q "cannot run under CI" "$scratch/out" || { echo "FAIL: no reason given" >&2; failures=$((failures + 1)); }
expect 77 "a script skip outside CI" env -u CI bash "$licence" "$scratch"
expect 1 "a script skip under CI" env CI=true bash "$licence" "$scratch"
[ "$failures" -eq 0 ] || exit 1
echo "ok"
