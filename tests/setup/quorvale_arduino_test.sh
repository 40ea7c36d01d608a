#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The quorvale binary's LED check through at90s-emu --adapter arduinoisp:
# the line that names the Arduino, the sketch's programming LED lit for the
# 100 000 coarse units (1 s at T = 20) and out again, the chip released.
set -euo pipefail
launcher=$1
quorvale=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8 KORNWICK_ADAPTER=arduinoisp:/dev/ttyACM0
export ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
printf '20\t\t; t\r\n0378\t\t; p\r\n' >kornwick.ini

fail() { echo "$1"; cat out.txt report.txt; exit 1; }
got=0
echo 1 | "$launcher" --report report.txt --adapter arduinoisp -- "$quorvale" /c >out.txt 2>&1 || got=$?
[ "$got" = 0 ] || fail "quorvale /c: status $got"
grep -q '^Ａｒｄｕｉｎｏ ---- \[ /dev/ttyACM0 \] 19200 baud$' out.txt || fail "no Arduino line"
grep -Eq '^led-on-seconds: 1\.[0-4][0-9]{2}$' report.txt || fail "LED not lit for 1 s (and at most 1.5 s)"
grep -q '^arduino-led-programming: off$' report.txt || fail "programming LED left on"
grep -q '^reset: released$' report.txt || fail "RESET left held"
grep -q '^programming-enables: 1$' report.txt || fail "not the sketch's own enable alone"
grep -q '^arduino-universal-commands: 0$' report.txt || fail "an instruction reached the chip"
echo "quorvale /c through the emulated Arduino: ok"
