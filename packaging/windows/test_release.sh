#!/usr/bin/env bash
# Tests of the Windows release, one case per call:
#   package        makes the zip and the installer twice, the second time from
#                  copies of the modules with other dates into another folder,
#                  and compares the bytes
#   zip            the zip's entries, dates and checksums, and its modules
#                  against the builds'
#   install-editors, install-folder, install-win32
#                  the installer under wine, each in a fresh prefix with fake
#                  editors in its registry: the right bitness into each
#                  editor's folder, and an uninstaller that removes exactly
#                  that, its own entry included
#   pages-editors, pages-none
#                  the installer's and the uninstaller's pages as a user
#                  steps through them, on a display of their own (Xvfb),
#                  read by installer_pages.exe: with editors found, and with
#                  none
# The install and page cases use what the package case made. With
# ZEVRA_INSTALLER_SHOTS naming a folder, the page cases leave a picture of
# each page there (scripts/installer-screenshots.sh).
#
# usage: test_release.sh CASE WORK_DIR BUILD_DIR...
#   BUILD_DIR: the Windows builds; their modules/ folders hold the .8bf
#   files, the 32-bit one's packaging/windows/ the page reader
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case_name=$1
work=$2
shift 2
mkdir -p "$work"
work=$(cd "$work" && pwd)
for build in "$@"; do
  [ -f "$build/modules/Zevra_Depth.8bf" ] && modules64=$build/modules
  if [ -f "$build/modules/Zevra_Depth32.8bf" ]; then
    modules32=$build/modules
    page_reader=$build/packaging/windows/zevra_installer_pages.exe
  fi
done
: "${modules64:?no build folder with the 64-bit modules}" "${modules32:?no build folder with the 32-bit modules}"

version=$("$here/version.sh")
release=$work/release
zip_file=$release/zevra-filters-$version-windows.zip
setup_file=$release/zevra-filters-$version-setup.exe
filters=(Depth White Alpha Black)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The module file names of one bitness, one a line.
module_names() {
  local suffix=""
  [ "$1" = 32 ] && suffix=32
  for filter in "${filters[@]}"; do echo "Zevra_$filter$suffix.8bf"; done
}

modules_of() { if [ "$1" = 64 ]; then echo "$modules64"; else echo "$modules32"; fi; }

# A folder's files (names only, sorted).
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

case_package() {
  rm -rf "$release" "$work/again"
  "$here/package.sh" "$release" "$modules64" "$modules32"
  mkdir -p "$work/again/64" "$work/again/32"
  cp "$modules64"/*.8bf "$work/again/64/"
  cp "$modules32"/*.8bf "$work/again/32/"
  touch -d "2001-02-03 04:05:06" "$work/again"/*/*.8bf
  "$here/package.sh" "$work/again/out" "$work/again/64" "$work/again/32"
  for made in "$zip_file" "$setup_file"; do
    cmp "$made" "$work/again/out/$(basename "$made")" || fail "$(basename "$made") differs between two packagings"
  done
  rm -rf "$work/again"
}

case_zip() {
  local unpacked=$work/unzipped
  rm -rf "$unpacked"
  unzip -q -d "$unpacked" "$zip_file"
  local expected
  expected=$({ for bits in 32 64; do module_names "$bits" | sed "s|^|$bits-bit/|"; done
               printf '%s\n' LICENSE README.txt SHA256SUMS; } | LC_ALL=C sort)
  [ "$(unzip -Z1 "$zip_file")" = "$expected" ] || fail "the zip's entries are not, in this order: $expected"
  for bits in 64 32; do
    while read -r name; do
      cmp "$(modules_of "$bits")/$name" "$unpacked/$bits-bit/$name" || fail "$bits-bit/$name differs from the build's"
    done < <(module_names "$bits")
  done
  (cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the zip's files"
  [ "$(grep -c . "$unpacked/SHA256SUMS")" = 10 ] || fail "SHA256SUMS does not list the ten other files"
  tr -d '\r' < "$unpacked/LICENSE" | cmp - "$root/LICENSE" || fail "LICENSE is not the project's licence"
  # Every entry carries the commit's date (zip keeps even seconds).
  local epoch stamp
  epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
  stamp=$(TZ=UTC date -d "@$((epoch - epoch % 2))" +%Y%m%d.%H%M%S)
  [ "$(zipinfo -T "$zip_file" | awk '/^-/ { print $7 }' | sort -u)" = "$stamp" ] ||
    fail "the zip's entries are not all dated $stamp"
  for text in "Depth or Zevra" "White or Zevra" "Alpha or Zevra" "Black or Zevra" \
              $(module_names 64) $(module_names 32) "zevra-filters-$version-setup.exe" "not code-signed"; do
    grep -qF "$text" "$unpacked/README.txt" || fail "README.txt does not mention '$text'"
  done
  rm -rf "$unpacked"
}

# --- under wine ---

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

# A fresh prefix for the case: new_prefix NAME win64|win32
new_prefix() {
  export WINEPREFIX=$work/$1
  stop_wine
  rm -rf "$WINEPREFIX"
  WINEARCH=$2 wineboot -i >/dev/null 2>&1 || fail "wineboot could not make $WINEPREFIX"
  wineserver -w
  drive=$WINEPREFIX/drive_c
  # Wine links Documents and its like to the Unix home folder: folders of
  # the prefix's own instead, so that nothing the installer writes escapes it.
  local link
  for link in "$drive"/users/*/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
  # On a 64-bit Windows, reg writes through the 64-bit view, where a key
  # under Wow6432Node is the 32-bit view's.
  reg_view=()
  [ "$2" = win64 ] && reg_view=(/reg:64)
  cp "$setup_file" "$drive/setup.exe"
}

# Writes the registry lines on stdin (.reg syntax, UTF-8) into the prefix.
import_registry() {
  { printf '\xff\xfe'
    { printf 'Windows Registry Editor Version 5.00\n\n'; cat; } | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE
  } > "$drive/editors.reg"
  wine reg import 'C:\editors.reg' "${reg_view[@]}" >/dev/null 2>&1 || fail "reg import failed"
  wineserver -w
}

# A Photoshop as its installer records itself: register_photoshop VERSION
# FOLDER, FOLDER as Windows writes it, with a final backslash or none.
register_photoshop() {
  local folder
  folder=$(sed 's/\\/\\\\/g' <<< "$2")
  import_registry <<< "$(printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Adobe\\Photoshop\\%s]\n"PluginPath"="%s"\n' "$1" "$folder")"
}

# Runs a program in the prefix and waits for every process, the
# uninstaller's copy of itself included.
run_windows() {
  wine "$@" || fail "'$*' ended with status $?"
  wineserver -w
}

# The registry key's values as the prefix stored them, e.g.
# registry_key system.reg 'Software\\Microsoft\\...'
registry_key() {
  key=$2 awk 'index($0, "[" ENVIRON["key"] "]") == 1 { on = 1; next }
              on && /^\[/ { exit } on' "$WINEPREFIX/$1"
}

uninstall_key='Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zevra Filters'

expect_uninstall_entry() {
  local values
  values=$(registry_key system.reg "$uninstall_key")
  grep -qxF "\"DisplayVersion\"=\"$version\"" <<< "$values" || fail "no uninstall entry for $version in system.reg"
  grep -qxF '"QuietUninstallString"="\"C:\\Program Files\\Zevra Filters\\uninstall.exe\" /S"' <<< "$values" ||
    fail "the uninstall entry has not the silent uninstaller's command: $values"
  ! grep -qF 'Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zevra Filters' "$WINEPREFIX/system.reg" ||
    fail "the uninstall entry is in the 32-bit view"
}

expect_no_trace() {
  ! grep -qF 'Uninstall\\Zevra Filters' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" ||
    fail "the uninstall entry is still in the registry"
  [ ! -e "$drive/Program Files/Zevra Filters" ] || fail "C:\\Program Files\\Zevra Filters is still there"
}

# What the test knows of a folder, kept outside the drive: note DIR KIND.
note() { echo "$WINEPREFIX/notes/$(tr / _ <<< "${1#"$drive"}").$2"; }

# expect_folder DIR BITS... : DIR holds its files from before the installation
# (noted by make_folder) and the modules of each BITS, byte for byte the builds'.
expect_folder() {
  local dir=$1 bits expected
  shift
  expected=$({ cat "$(note "$dir" before)"; for bits in "$@"; do module_names "$bits"; done; } | LC_ALL=C sort)
  [ "$(listing "$dir")" = "$expected" ] || fail "$dir holds: $(listing "$dir" | tr '\n' ' '), not: $(tr '\n' ' ' <<< "$expected")"
  for bits in "$@"; do
    while read -r name; do
      cmp "$(modules_of "$bits")/$name" "$dir/$name" || fail "$dir/$name differs from the build's"
    done < <(module_names "$bits")
  done
}

# make_folder DIR [FILE]: a plug-ins folder, with a file of the user's in it.
make_folder() {
  mkdir -p "$1" "$WINEPREFIX/notes"
  : > "$(note "$1" before)"
  if [ -n "${2:-}" ]; then
    echo "the user's own $2" > "$1/$2"
    cp "$1/$2" "$(note "$1" copy)"
    echo "$2" > "$(note "$1" before)"
  fi
}

# After the uninstaller: only the user's file, unchanged, in each folder.
expect_restored() {
  local dir before
  for dir in "$@"; do
    before=$(cat "$(note "$dir" before)")
    [ "$(listing "$dir")" = "$before" ] || fail "$dir holds after uninstalling: $(listing "$dir" | tr '\n' ' ')"
    if [ -n "$before" ]; then
      cmp "$dir/$before" "$(note "$dir" copy)" || fail "the user's file in $dir changed"
    fi
  done
}

# A 64-bit and a 32-bit Photoshop, the shared Adobe folder, a 32-bit
# PaintShop Pro, PhotoLine (per user, with a non-ASCII folder name), Paint.NET
# with its host plug-in for these filters, and a Photoshop Elements whose
# folder is gone.
case_install_editors() {
  new_prefix prefix-editors win64
  local ps64="$drive/Program Files/Adobe/Adobe Photoshop 2020/Plug-ins"
  local ps32="$drive/Program Files (x86)/Adobe/Adobe Photoshop CS6/Plug-ins"
  local psp="$drive/PSP/Plug-ins"
  local photoline="$drive/PhotoLine/Zusatzmodule für PhotoLine"
  local shared="$drive/Program Files/Common Files/Adobe/Plug-Ins/CC"
  local effects="$drive/Program Files/paint.net/Effects"
  make_folder "$ps64" Other.8bf
  make_folder "$ps32"
  make_folder "$psp" notes.txt
  make_folder "$photoline"
  make_folder "$shared"
  make_folder "$effects" PSFilterPdn.dll
  import_registry <<'EOF'
[HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop\140.0]
"PluginPath"="C:\\Program Files\\Adobe\\Adobe Photoshop 2020\\Plug-ins\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Adobe\Photoshop\60.0]
"PluginPath"="C:\\Program Files (x86)\\Adobe\\Adobe Photoshop CS6\\Plug-ins\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop Elements\15.0]
"PluginPath"="C:\\Program Files\\Adobe\\Photoshop Elements 15\\Plug-Ins\\"

[HKEY_CURRENT_USER\Software\Corel\PaintShop Pro\X9\FileLocations\PlugIns\0]
"Dir"="C:\\PSP\\Plug-ins"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Corel\PaintShop Pro\X9]
"Version"="19.0"

[HKEY_CURRENT_USER\Software\Computerinsel\PhotoLine\Settings]
"PlugInPathNew1"="C:\\PhotoLine\\Zusatzmodule für PhotoLine"

[HKEY_LOCAL_MACHINE\SOFTWARE\paint.net]
"TARGETDIR"="C:\\Program Files\\paint.net\\"
EOF
  run_windows 'C:\setup.exe' /S
  expect_folder "$ps64" 64
  expect_folder "$ps32" 32
  expect_folder "$psp" 32
  expect_folder "$photoline" 32
  expect_folder "$shared" 64
  expect_folder "$effects" 64
  [ ! -e "$drive/Program Files/Adobe/Photoshop Elements 15" ] || fail "a folder was made for an editor that is gone"
  expect_uninstall_entry

  # A module the user already deleted by hand does not stop the uninstaller.
  rm "$psp/Zevra_Black32.8bf"
  run_windows 'C:\Program Files\Zevra Filters\uninstall.exe' /S
  expect_restored "$ps64" "$ps32" "$psp" "$photoline" "$shared" "$effects"
  expect_no_trace
}

# No editor: /D= names the folder (missing, with a missing parent); a second
# installation after a Photoshop came adds to the record; the uninstaller
# removes both, and of the folders it made, the one the user put a file into
# stays.
case_install_folder() {
  new_prefix prefix-folder win64
  local own="$drive/Plug-ins/Zevra filters"
  # cmd hands the line over as typed: /D= takes the rest, spaces included.
  run_windows cmd /c 'C:\setup.exe /S /D=C:\Plug-ins\Zevra filters'
  mkdir -p "$WINEPREFIX/notes" && : > "$(note "$own" before)"
  expect_folder "$own" 64
  expect_uninstall_entry

  local ps="$drive/Program Files/Adobe/Adobe Photoshop 2024/Plug-ins"
  make_folder "$ps"
  register_photoshop 180.0 'C:\Program Files\Adobe\Adobe Photoshop 2024\Plug-ins'
  run_windows 'C:\setup.exe' /S
  expect_folder "$ps" 64
  expect_folder "$own" 64
  echo "the user's" > "$drive/Plug-ins/later.txt"

  run_windows 'C:\Program Files\Zevra Filters\uninstall.exe' /S
  expect_restored "$ps"
  [ ! -e "$own" ] || fail "the folder the installer made is still there"
  [ "$(listing "$drive/Plug-ins")" = later.txt ] || fail "C:\\Plug-ins lost the user's file or kept modules"
  expect_no_trace
}

# A 32-bit Windows has one registry view: its Photoshop gets the 32-bit modules.
case_install_win32() {
  new_prefix prefix-win32 win32
  local ps="$drive/Program Files/Adobe/Adobe Photoshop CS6/Plug-ins"
  make_folder "$ps" Other.8bf
  register_photoshop 60.0 'C:\Program Files\Adobe\Adobe Photoshop CS6\Plug-ins\'
  run_windows 'C:\setup.exe' /S
  expect_folder "$ps" 32
  expect_uninstall_entry
  run_windows 'C:\Program Files\Zevra Filters\uninstall.exe' /S
  expect_restored "$ps"
  expect_no_trace
}

# --- the pages, on a display of their own ---

stop_display() { [ -z "${display_pid:-}" ] || kill "$display_pid" 2>/dev/null || true; }
trap 'stop_wine; stop_display' EXIT

# An X display for the case (Xvfb picks a free number), at Windows' default
# 96 DPI, which is wine's.
start_display() {
  local number=$WINEPREFIX/display-number
  rm -f "$number"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$number" >/dev/null 2>&1 &
  display_pid=$!
  for _ in $(seq 50); do [ -s "$number" ] && break; sleep 0.1; done
  [ -s "$number" ] || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$number")
}

# walk_pages NAME TITLE COMMAND_LINE PAGE... : runs COMMAND_LINE under the
# page reader; each PAGE is "picture-name:command;command;..." for one page
# in turn (commands as installer_pages.exe takes them, the last one "next";
# no picture for an empty name).
# What the reader prints of page N goes to $pages/NAME/N.txt (in the case's
# prefix, as the cases run side by side), a picture of the
# page as it is left to $ZEVRA_INSTALLER_SHOTS/picture-name.png.
walk_pages() {
  local name=$1 title=$2 line=$3
  shift 3
  local steps=("$@") index=0 queue=() first=1 box="" out x y width height
  pages=$WINEPREFIX/pages
  rm -rf "${pages:?}/$name"
  mkdir -p "$pages/$name"
  cp "$page_reader" "$drive/pages.exe"
  coproc READER { wine 'C:\pages.exe' "$title" "$line" 2>&1; }
  # bash unsets READER and READER_PID once the reader has ended, which may
  # be before the last line it printed has been read here: keep our own.
  local reader_pid=$READER_PID from_reader to_reader
  exec {from_reader}<&"${READER[0]}" {to_reader}>&"${READER[1]}"
  while IFS= read -r -u "$from_reader" out; do
    out=${out%$'\r'}
    [ "$out" = closed ] && break
    [ "$index" -lt ${#steps[@]} ] || fail "$name: a page more than the ${#steps[@]} expected: $out"
    echo "$out" >> "$pages/$name/$((index + 1)).txt"
    case $out in
      "window: "*) box=${out#window: } ;;
      "end of page")
        [ $first = 0 ] || IFS=';' read -r -a queue <<< "${steps[$index]#*:}"
        if [ "${queue[0]}" = next ] && [ -n "${ZEVRA_INSTALLER_SHOTS:-}" ] && [ -n "${steps[$index]%%:*}" ]; then
          read -r x y width height <<< "$box"
          import -window root -crop "${width}x$height+$x+$y" +repage -strip \
            "$ZEVRA_INSTALLER_SHOTS/${steps[$index]%%:*}.png"
        fi
        echo "${queue[0]}" >&"$to_reader"
        if [ "${queue[0]}" = next ]; then
          index=$((index + 1)) first=1
        else
          first=0
        fi
        queue=("${queue[@]:1}") ;;
    esac
  done
  exec {from_reader}<&- {to_reader}>&-
  wait "$reader_pid" || fail "$name: the page reader failed after: $(tail -3 "$pages/$name/$((index + 1)).txt" 2>/dev/null)"
  [ "$index" = ${#steps[@]} ] || fail "$name: $index pages instead of ${#steps[@]}"
  wineserver -w
}

# expect_page NAME N LINE...: page N showed each LINE, as the reader prints it.
expect_page() {
  local file=$pages/$1/$2.txt wanted
  shift 2
  for wanted in "$@"; do
    grep -qxF -- "$wanted" "$file" || fail "page $file lacks '$wanted'; it shows:
$(cat "$file")"
  done
}

# Photoshops by the names users know them by (and one this installer does
# not know, by its number), a Photoshop Elements, and the folder of the
# user's choice for a 32-bit editor; then the uninstaller's list of folders.
# The name wine gives the prefix's user, as its folder under C:\users says.
windows_user() { ls "$drive/users" | grep -vx Public | head -1; }

case_pages_editors() {
  new_prefix prefix-pages-editors win64
  start_display
  local wine_user
  wine_user=$(windows_user)
  local ps2024="$drive/Program Files/Adobe/Adobe Photoshop 2024/Plug-ins"
  local ps_next="$drive/Program Files/Adobe/Adobe Photoshop 2030/Plug-ins"
  local cs6="$drive/Program Files (x86)/Adobe/Adobe Photoshop CS6/Plug-ins"
  local elements="$drive/Program Files/Adobe/Photoshop Elements 2018/Plug-Ins"
  local own="$drive/users/$wine_user/Documents/Zevra filters"
  local folder
  for folder in "$ps2024" "$ps_next" "$cs6" "$elements"; do make_folder "$folder"; done
  import_registry <<'EOF'
[HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop\180.0]
"PluginPath"="C:\\Program Files\\Adobe\\Adobe Photoshop 2024\\Plug-ins\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop\250.0]
"PluginPath"="C:\\Program Files\\Adobe\\Adobe Photoshop 2030\\Plug-ins\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Adobe\Photoshop\60.0]
"PluginPath"="C:\\Program Files (x86)\\Adobe\\Adobe Photoshop CS6\\Plug-ins\\"

[HKEY_LOCAL_MACHINE\SOFTWARE\Adobe\Photoshop Elements\16.0]
"PluginPath"="C:\\Program Files\\Adobe\\Photoshop Elements 2018\\Plug-Ins\\"
EOF
  walk_pages setup "Zevra filters" 'C:\setup.exe' \
    "licence:next" \
    "editors:select Photoshop CS6 (32-bit);tick A folder of your choice;next" \
    ":click A 32-bit editor (the 32-bit modules);next" \
    "folder:next" \
    "finish:next"
  expect_page setup 1 "text: License Agreement" "button: &Next >" \
    "text: The Zevra filters are free software under this licence. Click Next to continue."
  grep -q '^edit: MIT License  Copyright (c) ' "$pages/setup/1.txt" || fail "the licence page does not show LICENSE"
  expect_page setup 2 \
    "text: These editors were found on this computer; each gets the modules of its own bitness. For another editor, choose a folder of your own." \
    "tree: [x] Photoshop 2024 (64-bit)" "tree: [x] Photoshop (version 250.0) (64-bit)" \
    "tree: [x] Photoshop Elements 2018 (64-bit)" "tree: [x] Photoshop CS6 (32-bit)" \
    "tree: [ ] A folder of your choice" "tree: [x] A folder of your choice" \
    'text: Into C:\Program Files (x86)\Adobe\Adobe Photoshop CS6\Plug-ins'
  expect_page setup 3 "radio: [x] A 64-bit editor (the 64-bit modules)" "radio: [ ] A 32-bit editor (the 32-bit modules)" \
    "radio: [x] A 32-bit editor (the 32-bit modules)"
  expect_page setup 4 "text: The 32-bit modules go into this folder. Add it to your editor's plug-in folders in its preferences." \
    "edit: C:\\users\\$wine_user\\Documents\\Zevra filters"
  grep -qF 'The README, the licence and the uninstaller are in C:\Program Files\Zevra Filters.' "$pages/setup/5.txt" ||
    fail "the last page does not name the program's folder: $(cat "$pages/setup/5.txt")"
  expect_folder "$ps2024" 64
  expect_folder "$ps_next" 64
  expect_folder "$elements" 64
  expect_folder "$cs6" 32
  mkdir -p "$WINEPREFIX/notes" && : > "$(note "$own" before)"
  expect_folder "$own" 32

  walk_pages uninstall "Zevra filters" 'C:\Program Files\Zevra Filters\uninstall.exe' \
    "uninstall:next" ":next"
  expect_page uninstall 1 \
    'list: C:\Program Files\Adobe\Adobe Photoshop 2024\Plug-ins' 'list: C:\Program Files\Adobe\Adobe Photoshop 2030\Plug-ins' \
    'list: C:\Program Files (x86)\Adobe\Adobe Photoshop CS6\Plug-ins' \
    'list: C:\Program Files\Adobe\Photoshop Elements 2018\Plug-Ins' "list: C:\\users\\$wine_user\\Documents\\Zevra filters" \
    "text: The program's own folder goes too: C:\\Program Files\\Zevra Filters, with the README, the licence and this uninstaller."
  [ "$(grep '^list: ' "$pages/uninstall/1.txt" | sort -u | wc -l)" = 5 ] || fail "the uninstaller lists other folders: $(cat "$pages/uninstall/1.txt")"
  expect_restored "$ps2024" "$ps_next" "$cs6" "$elements"
  [ ! -e "$own" ] || fail "the folder the installer made is still there"
  expect_no_trace
}

# No editor found: the page says so, and the folder of the user's choice,
# ticked, gets the 64-bit modules unless told otherwise.
case_pages_none() {
  new_prefix prefix-pages-none win64
  start_display
  local wine_user
  wine_user=$(windows_user)
  walk_pages setup "Zevra filters" 'C:\setup.exe' \
    ":next" "no-editors:select A folder of your choice;next" "bitness:next" ":next" ":next"
  expect_page setup 2 \
    "text: No editor that registers its plug-ins folder was found on this computer. Choose a folder of your own, then add it in your editor's preferences." \
    "tree: [x] A folder of your choice" \
    "text: Into a folder you choose next, for an editor that takes a plug-ins folder in its preferences."
  [ "$(grep '^tree: ' "$pages/setup/2.txt" | sort -u | wc -l)" = 1 ] || fail "the page offers more than the folder: $(cat "$pages/setup/2.txt")"
  expect_page setup 3 "radio: [x] A 64-bit editor (the 64-bit modules)"
  expect_page setup 4 "text: The 64-bit modules go into this folder. Add it to your editor's plug-in folders in its preferences."
  local own="$drive/users/$wine_user/Documents/Zevra filters"
  mkdir -p "$WINEPREFIX/notes" && : > "$(note "$own" before)"
  expect_folder "$own" 64
}

case "$case_name" in
  package) case_package ;;
  zip) case_zip ;;
  install-editors) case_install_editors ;;
  install-folder) case_install_folder ;;
  install-win32) case_install_win32 ;;
  pages-editors) case_pages_editors ;;
  pages-none) case_pages_none ;;
  *) echo "test_release.sh: no case '$case_name'" >&2; exit 2 ;;
esac
stop_wine
if [ -n "${WINEPREFIX:-}" ]; then rm -rf "$WINEPREFIX"; fi
echo "$case_name: passed"
