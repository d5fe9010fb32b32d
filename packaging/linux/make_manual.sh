#!/bin/sh
# make_manual.sh SCDOC SOURCE.scd OUTPUT.1: the manual page, and OUTPUT.1.gz.
# Hyphenation and justification go off after the title macro (which turns them
# back on), and a hyphen is no place to break a line, so that no option is
# split across two lines.
set -eu
"$1" < "$2" | sed '/^\.TH /a .nh\n.ad l\n.cflags 0 -' > "$3.tmp"
mv "$3.tmp" "$3"
gzip -9nc "$3" > "$3.gz"
