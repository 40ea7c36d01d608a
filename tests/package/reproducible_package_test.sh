#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package is reproducible: built twice from one build folder, a
# second apart and without SOURCE_DATE_EPOCH in the environment, it is the
# same bytes, and every file time in it (ar members, tar entries) is the
# date of the Debian changelog's top entry.
#
#   reproducible_package_test.sh BUILD_DIR CHANGELOG_IN
set -euo pipefail
build=$1 changelog=$2
here=$(dirname "$0")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset SOURCE_DATE_EPOCH
bash "$here/build_package.sh" "$build" "$scratch/first" >/dev/null
sleep 1.1
bash "$here/build_package.sh" "$build" "$scratch/second" >/dev/null
first=("$scratch"/first/*.deb) second=("$scratch"/second/*.deb)
cmp "${first[0]}" "${second[0]}" || fail "two builds of the package differ"
date=$(grep -m1 '^ -- ' "$changelog" | sed 's/^ -- .*  //')
epoch=$(date -u -d "$date" +%s)
mkdir "$scratch/members"
(cd "$scratch/members" && ar x "${first[0]}")
# ar's member times, then each tar's entries, as seconds.
ar_times=$(ar tv "${first[0]}" | awk '{ print $4, $5, $6, $7 }' | while read -r line; do date -u -d "$line" +%s; done | sort -u)
[ "$ar_times" = "$epoch" ] || fail "ar member times $ar_times, wanted $epoch"
for tarball in "$scratch"/members/*.tar.*; do
  times=$(tar --list --verbose --full-time -f "$tarball" | awk '{ print $4 " " $5 }' | while read -r line; do
    date -u -d "$line" +%s
  done | sort -u)
  [ "$times" = "$epoch" ] || fail "$(basename "$tarball") has file times $times, wanted $epoch"
done
echo "reproducible: $(basename "${first[0]}"), every file time $epoch"
