#!/bin/bash
# Runs inside a fresh copy of a Debian root that has the packages'
# dependencies but none of the packages (packaging/linux/test_packages.sh
# makes it), as a user meets the packages:
#   - what `apt install` pulls in on the bare system, from the status it had
#     before the dependencies were added: zevra nothing of GIMP or GTK
#   - zevra and the Windows modules installed with apt: the tool finds both
#     and runs a filter
#   - gimp-zevra installed: GIMP finds the plug-in and registers its filters
#   - all of them purged: not a file or folder of theirs left
#
# usage: check_packages.sh PACKAGE_DIR PICTURE.png
set -euo pipefail
dir=$1
picture=$2
export DEBIAN_FRONTEND=noninteractive
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tool=$(echo "$dir"/zevra_*.deb)
gimp_plugin=$(echo "$dir"/gimp-zevra_*.deb)
windows=()
[ ! -e "$dir"/zevra-windows-modules_*_all.deb ] || windows=("$dir"/zevra-windows-modules_*_all.deb)

# The packages `apt install FILE...` installs on the system as it was made.
pulled_in() {
  apt-get install --simulate -o Dir::State::status=/var/lib/dpkg/status.bare "$@" | awk '/^Inst / { print $2 }'
}
tool_pulls=$(pulled_in "$tool")
echo "apt install ./$(basename "$tool") installs $(wc -l <<< "$tool_pulls") packages"
if grep -E '^(gimp|libgimp|libgtk|libgegl)' <<< "$tool_pulls"; then
  fail "installing zevra pulls in GIMP's libraries"
fi
echo "apt install ./$(basename "$gimp_plugin") installs $(pulled_in "$tool" "$gimp_plugin" | wc -l) packages"

# apt-get with its output shown only when it fails.
apt_get() { apt-get "$@" >/tmp/apt.log 2>&1 || fail "apt-get $*: $(cat /tmp/apt.log)"; }

apt_get install -y "$tool" ${windows[@]+"${windows[@]}"}
report=$(zevra --version)
grep -qxF "native modules:  /usr/lib/zevra (Depth, White, Alpha, Black)" <<< "$report" ||
  fail "zevra does not find its modules: $report"
if [ ${#windows[@]} -gt 0 ]; then
  grep -qxF "Windows modules: /usr/share/zevra/windows (8 .8bf files)" <<< "$report" ||
    fail "zevra does not find the Windows modules: $report"
fi
zevra apply white --alpha "$picture" -o /tmp/white.png >/dev/null 2>&1 || fail "zevra apply white failed"
[ -s /tmp/white.png ] || fail "zevra apply white wrote nothing"
[ -s /usr/share/bash-completion/bash_completion ] || fail "bash-completion, which zevra recommends, is not installed"

apt_get install -y "$gimp_plugin"
export HOME=/tmp/home
mkdir -p "$HOME"
# GIMP queries its new plug-ins as it starts, and quits: GIMP 3 when told
# --quit, GIMP 2.10 by a batch command.
if command -v gimp-console-3.0 >/dev/null; then
  start_and_quit=(gimp-console-3.0 -i -d -f --quit)
else
  start_and_quit=(gimp-console -i -d -f -b '(gimp-quit 0)')
fi
timeout 120 "${start_and_quit[@]}" >/tmp/gimp.log 2>&1 </dev/null || fail "GIMP's start failed: $(cat /tmp/gimp.log)"
for filter in depth white alpha black; do
  grep -qs "plug-in-zevra-$filter" "$HOME"/.config/GIMP/*/pluginrc ||
    fail "GIMP did not register plug-in-zevra-$filter: $(cat /tmp/gimp.log)"
done

packages=$(dpkg-deb --field "$tool" Package; dpkg-deb --field "$gimp_plugin" Package
           for file in ${windows[@]+"${windows[@]}"}; do dpkg-deb --field "$file" Package; done)
# shellcheck disable=SC2086 # one word a package
installed=$(dpkg -L $packages)
# shellcheck disable=SC2086
apt_get purge -y $packages
# Every file of theirs, and every folder of their own (all named for zevra),
# is gone; folders they share with other packages stay.
left=$(while read -r path; do
         if [ -L "$path" ] || { [ -e "$path" ] && { [ ! -d "$path" ] || [[ $path == *zevra* ]]; }; }; then echo "$path"; fi
       done <<< "$installed")
[ -z "$left" ] || fail "left after purging: $left"
echo "installed and purged: $(tr '\n' ' ' <<< "$packages")"
