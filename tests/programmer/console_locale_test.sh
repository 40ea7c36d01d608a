#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kornwick binary prints its texts in the locale's encoding: Shift_JIS
# under a Shift_JIS locale (generated here with localedef), UTF-8 otherwise.
set -euo pipefail
kornwick=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# "使用法" in the two encodings.
usage_utf8=$(printf '\xe4\xbd\xbf\xe7\x94\xa8\xe6\xb3\x95' | od -An -tx1 | tr -d ' \n')
usage_sjis=$(printf '\x8e\x67\x97\x70\x96\x40' | od -An -tx1 | tr -d ' \n')

out=$(LC_ALL=C.UTF-8 "$kornwick" | od -An -tx1 | tr -d ' \n' || true)
[[ $out == *"$usage_utf8"* ]] || { echo "UTF-8 locale: usage text not in UTF-8"; exit 1; }
out=$(LC_ALL=C "$kornwick" | od -An -tx1 | tr -d ' \n' || true)
[[ $out == *"$usage_utf8"* ]] || { echo "C locale: usage text not in UTF-8"; exit 1; }

if ! command -v localedef >/dev/null || [ ! -e /usr/share/i18n/charmaps/SHIFT_JIS.gz ]; then
  echo "localedef or the SHIFT_JIS charmap is missing"; exit 1
fi
mkdir -p locales
localedef -c -f SHIFT_JIS -i ja_JP locales/ja_JP.SJIS >/dev/null 2>&1 || true
[ -d locales/ja_JP.SJIS ] || { echo "could not generate ja_JP.SJIS"; exit 1; }
out=$(LOCPATH=$work/locales LC_ALL=ja_JP.SJIS "$kornwick" | od -An -tx1 | tr -d ' \n' || true)
[[ $out == *"$usage_sjis"* ]] || { echo "Shift_JIS locale: usage text not in Shift_JIS"; exit 1; }
[[ $out != *"$usage_utf8"* ]] || { echo "Shift_JIS locale: UTF-8 text printed"; exit 1; }
echo "console encodings follow the locale"
