#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# docs/timing-margins.svg is what the benchmark draws now (virtual time,
# the same on every machine): a change to the timing or the emulator that
# moves a margin shows here until `bash tests/bench/chart` is run again.
#
#   chart_current_test.sh KORNWICK_BENCH COMMITTED_SVG
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$1" --margin-chart "$scratch/timing-margins.svg" >/dev/null
cmp "$scratch/timing-margins.svg" "$2" ||
  { echo "FAIL: $2 is not what the benchmark draws now: run bash tests/bench/chart" >&2; exit 1; }
echo "the chart is current"
