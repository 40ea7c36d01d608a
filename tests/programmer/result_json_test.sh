#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The object kornwick --result writes is JSON that jq parses, with its
# fields' types, for a done write, a verify that fails, a run whose input
# ended, a refused read of a locked chip and a read ended by SIGTERM; the
# console is the same with and without the option.
set -euo pipefail
launcher=$1
kornwick=$2
examples=$3
if ! command -v jq >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && { echo "jq is not installed"; exit 1; }
  echo "jq is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/led2313.hex .
printf '80\t\t; t\r\n0378\t\t; p\r\n' > kornwick.ini
export LC_ALL=C

fail() { echo "$1"; cat run.json out.txt 2>/dev/null; exit 1; }

# keyboard, expected status, then kornwick's arguments (after --result).
run() {
  local keyboard=$1 want=$2; shift 2
  local got=0
  rm -f run.json
  printf '%s' "$keyboard" | "$launcher" --image chip.img -q -- "$kornwick" "$@" >plain.txt 2>&1 || true
  printf '%s' "$keyboard" | "$launcher" --image chip.img -q -- "$kornwick" --result run.json "$@" \
    >out.txt 2>&1 || got=$?
  [ "$got" = "$want" ] || fail "kornwick $*: status $got, expected $want"
  cmp -s plain.txt out.txt || fail "kornwick $*: the console differs with --result"
}

# A jq condition that must hold of run.json.
holds() { jq -e "$1" run.json >/dev/null || fail "not: $1"; }

types='(.outcome|type) == "string" and (.chip|type) == "string" and
  (.bytes_written|type) == "number" and (.bytes_verified|type) == "number" and
  (.wall_seconds|type) == "number" and (.exit_status|type) == "number"'

run '1
' 0 led2313
holds "$types"
holds '.outcome == "done" and .operation == "write-flash" and .file == "led2313.hex" and
  .file_bytes == 102 and .bytes_written == 102 and .bytes_verified == 102 and
  .first_mismatch == null and .failure == null and .exit_status == 0'

"$launcher" --image chip.img -q --lock-mode 2 || fail "lock mode not set"
printf ':020000000102FB\r\n:00000001FF\r\n' > other.hex
run '' 1 /v other
holds "$types"
holds '.outcome == "failed" and .first_mismatch == {"address": 0, "wanted": 1, "read": 10} and
  .failure == "mismatch" and .exit_status == 1'

run '' 1 /e
holds '.failure == "no-answer" and .operation == "erase" and .exit_status == 1'

"$launcher" --image chip.img -q --lock-mode 3 || fail "lock mode not set"
run '' 1 --read copy
holds '.failure == "locked-chip" and .signature == "00 01 02" and .file_bytes == null'
[ ! -e copy.hex ] || fail "a locked chip was copied"

# A read ended by SIGTERM: the prepared object is put in place.
rm -f chip.img run.json
"$launcher" --image chip.img -q --load-flash led2313.hex || fail "flash not loaded"
"$launcher" --image chip.img -q -- "$kornwick" --result run.json --read copy </dev/null >out.txt 2>&1 &
launched=$!
for _ in $(seq 100); do
  grep -q '読み出し開始' out.txt 2>/dev/null && break
  sleep 0.05
done
program=$(cat "/proc/$launched/task/$launched/children" 2>/dev/null | awk '{print $1}')
[ -n "$program" ] || fail "no program under the launcher"
kill -TERM "$program"
status=0
wait "$launched" || status=$?
[ "$status" = 143 ] || fail "the interrupted read ended with $status"
holds '.outcome == "interrupted" and .operation == "read-flash" and .signature == "1e 91 01" and
  .exit_status == null and .wall_seconds == null and .bytes_read == null and .failure == "interrupted"'
[ ! -e copy.hex ] || fail "an interrupted read left its copy"
[ -z "$(ls -A | grep '^\.' || true)" ] || fail "a temporary was left: $(ls -A)"
echo "kornwick --result: JSON that jq reads, for every outcome"
