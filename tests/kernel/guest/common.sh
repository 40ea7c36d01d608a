# SPDX-License-Identifier: MIT
# What every suite uses: result lines and the folder the programs run in.

# check NAME COMMAND...: one result line; passes when COMMAND succeeds.
check() {
  label=$1
  shift
  if "$@"; then echo "@@ ok: $label"; else echo "@@ FAIL: $label"; fi
}

# has FILE TEXT: FILE contains TEXT (shown when it does not).
has() {
  if grep -qF -- "$2" "$1"; then return 0; fi
  echo "   expected \"$2\" in:"; sed 's/^/   | /' "$1"
  return 1
}

# status_is N: the status of the last run command (in $st) is N.
status_is() {
  [ "$st" = "$1" ] && return 0
  echo "   status $st, expected $1"
  return 1
}

# run OUT COMMAND...: runs COMMAND with its output in OUT, status in $st.
run() {
  out=$1
  shift
  "$@" > "$out" 2>&1
  st=$?
}

# The settings of a typical machine: T = 200, port 0378 (Shift_JIS comments
# are not needed: only the numbers are read).
cd /work
printf '200\t\t; t\r\n0378\t\t; p\r\n' > kornwick.ini
chmod 755 /work
chmod 644 /work/*

# uptime in hundredths of a second
now() { sed 's/^\([0-9]*\)\.\([0-9]*\).*/\1\2/' /proc/uptime; }
