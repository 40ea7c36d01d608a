#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders every manual page under MAN_DIR (en/ and ja/) as man does, with
# preconv, and fails on any groff warning (-ww) or any rendered line wider
# than 80 columns. Also checks that every page exists in both languages with
# the sections it must have, and that every message of the README's table is
# explained in kornwick(1) or quorvale(1) in both languages.
#
#   man_pages_test.sh MAN_DIR README
set -euo pipefail
man_dir=$1
readme=$2
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

section_titles() {  # language section
  case $1/$2 in
    en/1) printf '%s\n' NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' 'SEE ALSO' ;;
    en/*) printf '%s\n' NAME SYNOPSIS DESCRIPTION FILES 'SEE ALSO' ;;
    ja/1) printf '%s\n' 名前 書式 説明 オプション 終了ステータス 関連項目 ;;
    ja/*) printf '%s\n' 名前 書式 説明 ファイル 関連項目 ;;
  esac
}

pages=0
for page in "$man_dir"/en/*.[1-9] "$man_dir"/ja/*.[1-9]; do
  [ -f "$page" ] || continue
  pages=$((pages + 1))
  language=$(basename "$(dirname "$page")")
  name=$(basename "$page")
  other=en; [ "$language" = en ] && other=ja
  [ -f "$man_dir/$other/$name" ] || fail "$language/$name has no $other/$name"

  rendered=$scratch/$language-$name.txt
  groff -k -man -Tutf8 -ww -P-cbou "$page" >"$rendered" 2>"$scratch/warnings" ||
    fail "$language/$name: groff failed"
  if [ -s "$scratch/warnings" ]; then
    fail "$language/$name: groff warns:"
    sed 's/^/    /' "$scratch/warnings" >&2
  fi
  if [ "$(wc -L <"$rendered")" -gt 80 ]; then
    line=0
    while IFS= read -r text; do
      line=$((line + 1))
      width=$(printf '%s\n' "$text" | wc -L)
      [ "$width" -le 80 ] || fail "$language/$name: rendered line $line is $width columns: $text"
    done <"$rendered"
  fi
  while IFS= read -r title; do
    grep -qx -- "$title" "$rendered" || fail "$language/$name: no section $title"
  done < <(section_titles "$language" "${name##*.}")
done
[ "$pages" -gt 0 ] || fail "no manual page under $man_dir"

# The messages are the first column of the README's table under "## Messages";
# a cell may hold two, separated by " / ".
messages=$(awk '/^## /{inside = ($0 == "## Messages")} inside && /^\| / && !/^\| message/ && !/^\|---/' "$readme" |
           awk -F' \\| ' '{sub(/^\| /, "", $1); print $1}' | sed 's/ \/ /\n/g')
[ -n "$messages" ] || fail "no message table in $readme"
while IFS= read -r message; do
  for language in en ja; do
    grep -qF -- "$message" "$man_dir/$language/kornwick.1" "$man_dir/$language/quorvale.1" ||
      fail "$language: '$message' is explained in neither kornwick(1) nor quorvale(1)"
  done
done <<<"$messages"

[ "$failures" -eq 0 ] || exit 1
echo "manual pages: $pages rendered without warnings, at most 80 columns"
