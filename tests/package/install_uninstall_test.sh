#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `cmake --install` under a prefix of its own (as ~/.local) says where the
# udev rules must go; the uninstall then removes every file it put there and
# every folder that leaves empty, and nothing of the user's.
#
#   install_uninstall_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$scratch/home/.local
mkdir -p "$prefix/bin"
echo mine >"$prefix/bin/mine"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "install"; }
grep -qF "udev reads no rules from $prefix/lib/udev/rules.d" "$scratch/install.log" ||
  { cat "$scratch/install.log"; fail "the install does not say where the udev rules must go"; }
grep -qF "sudo cp $prefix/lib/udev/rules.d/60-kornwick-*.rules /etc/udev/rules.d/" "$scratch/install.log" ||
  fail "the install does not give the copy of the rules"
[ -x "$prefix/bin/kornwick" ] || fail "no kornwick installed"
cp "$build/install_manifest.txt" "$scratch/manifest"

cmake -DMANIFEST="$scratch/manifest" -P "$src/cmake/Uninstall.cmake" >"$scratch/uninstall.log" 2>&1 ||
  { cat "$scratch/uninstall.log"; fail "uninstall"; }
left=$(cd "$prefix" && find . -mindepth 1 | sort)
[ "$left" = $'./bin\n./bin/mine' ] || fail "the uninstall left: $left"
echo "install and uninstall under $prefix: ok"
