#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The quorvale binary works in the current folder: it finds an existing
# kornwick.ini there and leaves it alone, reports a missing one for the
# check, ends with the documented exit statuses, and leaves no temporary
# file when the file-size limit stops its write.
set -euo pipefail
quorvale=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8

expect_status() {  # expected status, then the command
  local want=$1; shift
  local got=0
  "$@" >out.txt </dev/null || got=$?
  [ "$got" = "$want" ] || { echo "$*: status $got, expected $want"; cat out.txt; exit 1; }
}

expect_status 1 "$quorvale"
grep -q '設定ファイル作成' out.txt || { echo "usage not printed"; exit 1; }

expect_status 1 "$quorvale" /c
grep -q '設定ファイルがオープンできません！' out.txt || { echo "missing file not reported"; exit 1; }

# End of input at the first question ends without a file.
expect_status 0 "$quorvale" /m
[ ! -e kornwick.ini ] || { echo "a cancelled run created kornwick.ini"; exit 1; }
[ -z "$(ls -A | grep -v '^out.txt$')" ] || { echo "a cancelled run left files"; ls -A; exit 1; }

# A file-size limit fails the write (SIGXFSZ is ignored) and leaves nothing:
# the measurement takes about 26 s. The output goes through a pipe, which the
# limit does not reach.
{ ulimit -f 0; got=0; printf '1\n2\n1\n' | "$quorvale" /m || got=$?; echo "status $got"; } | cat >out.txt
grep -q 'ファイルライトエラー！' out.txt || { echo "limited write not reported"; cat out.txt; exit 1; }
grep -q '^status 1$' out.txt || { echo "limited write: wrong status"; cat out.txt; exit 1; }
[ -z "$(ls -A | grep -v '^out.txt$')" ] || { echo "a limited write left files"; ls -A; exit 1; }

# Output that cannot be written (standard output open for reading only) is
# no success: one line on standard error, status 1.
: >readonly
got=0; "$quorvale" /m </dev/null 1<readonly 2>err.txt || got=$?
[ "$got" = 1 ] || { echo "unwritable console: status $got, expected 1"; exit 1; }
grep -q '画面への出力に失敗しました！' err.txt || { echo "unwritable console not reported"; cat err.txt; exit 1; }
rm -f readonly err.txt

printf 'keep\r\n' >kornwick.ini
expect_status 1 "$quorvale" /M
grep -q '既に作成されています' out.txt || { echo "existing file not reported"; exit 1; }
[ "$(cat kornwick.ini)" = $'keep\r' ] || { echo "existing file changed"; exit 1; }
echo "quorvale works in the current folder"
