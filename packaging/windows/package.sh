#!/usr/bin/env bash
# Makes the Windows release from the two builds' modules:
#   OUT_DIR/zevra-filters-VERSION-windows.zip  (64-bit/, 32-bit/, README.txt, LICENSE, SHA256SUMS)
#   OUT_DIR/zevra-filters-VERSION-setup.exe    (the installer for both bitnesses)
# The same commit gives the same bytes: every file gets the commit's date
# (or SOURCE_DATE_EPOCH), the zip's entries are sorted and carry no owner or
# extra time fields, and makensis takes its file times from those dates.
#
# usage: package.sh OUT_DIR MODULES64_DIR MODULES32_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: package.sh OUT_DIR MODULES64_DIR MODULES32_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$1
modules64=$2
modules32=$3
filters=(Depth White Alpha Black)

version=$("$here/version.sh")
# The commit's date; outside a git checkout, SOURCE_DATE_EPOCH must say.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)}
if [ -z "$epoch" ]; then
  echo "package.sh: not a git checkout: set SOURCE_DATE_EPOCH to the release's date" >&2
  exit 1
fi
# zip keeps time to two seconds: an even second is the same date in both files.
epoch=$((epoch - epoch % 2))

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "$out/.stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/zip/64-bit" "$stage/zip/32-bit"

for filter in "${filters[@]}"; do
  cp "$modules64/Zevra_$filter.8bf" "$stage/zip/64-bit/"
  cp "$modules32/Zevra_${filter}32.8bf" "$stage/zip/32-bit/"
done

# README.md's section on the filters as plain text: paragraphs refilled, each
# table row a name followed by its indented description and keys.
filters_text() {
  awk '
    /^## / { inside = ($0 == "## The filters"); next }
    !inside { next }
    { gsub(/\*\*|`/, "") }
    /^\|/ {
      if (++row <= 2) next
      n = split($0, cell, /[ ]*\|[ ]*/)
      printf "%s\n\n    %s\n\n    Keys: %s\n\n", cell[2], cell[3], cell[4] == "—" ? "none" : cell[4]
      next
    }
    { print }
  ' "$root/README.md" | fmt -w 76 | cat -s | sed "/./,\$!d" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# Windows text files: CRLF line ends, so that every editor shows the lines.
to_crlf() { sed 's/$/\r/'; }
# The title's underline as long as the title with its version.
underline_title() { awk 'NR == 1 { title = $0 } NR == 2 && /^=+$/ { $0 = title; gsub(/./, "=") } { print }'; }
filters_text > "$stage/filters.txt"
sed -e "s/@VERSION@/$version/g" -e "/^@FILTERS@\$/{r $stage/filters.txt" -e 'd}' \
  "$here/README.txt.in" | underline_title | to_crlf > "$stage/zip/README.txt"
to_crlf < "$root/LICENSE" > "$stage/zip/LICENSE"
(cd "$stage/zip" && find . -type f | LC_ALL=C sort | sed "s|^\./||" | xargs sha256sum > ../SHA256SUMS)
mv "$stage/SHA256SUMS" "$stage/zip/SHA256SUMS"

find "$stage/zip" -type f -exec chmod 0644 {} + -o -type d -exec chmod 0755 {} +
find "$stage/zip" -exec touch -h -d "@$epoch" {} +

zip_name="zevra-filters-$version-windows.zip"
setup_name="zevra-filters-$version-setup.exe"
# zip writes local time into its entries: UTC keeps them the same everywhere.
(cd "$stage/zip" && find . -type f | LC_ALL=C sort | sed 's|^\./||' |
  TZ=UTC zip -q -X -D -9 "$stage/$zip_name" -@)

# The four modules of a bitness in KiB, rounded up.
kib() { cat "$stage/zip/$1"/*.8bf | wc -c | awk '{ print int(($1 + 1023) / 1024) }'; }
makensis -V2 -WX -INPUTCHARSET UTF8 \
  "-DVERSION=$version" "-DSTAGE=$stage/zip" "-DOUTFILE=$stage/$setup_name" \
  "-DKIB64=$(kib 64-bit)" "-DKIB32=$(kib 32-bit)" \
  "$here/installer.nsi"

# Into place only when both are whole.
mv -f "$stage/$zip_name" "$out/$zip_name"
mv -f "$stage/$setup_name" "$out/$setup_name"
