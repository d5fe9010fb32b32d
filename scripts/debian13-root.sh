#!/usr/bin/env bash
# A Debian 13 root in which the GIMP 3 plug-in is built and tested (Debian 12
# has no libgimp-3.0). Made with mmdebstrap from the Debian mirror this
# machine's apt already uses, kept at a fixed path outside the work tree and
# made again only when its stamp (suite, mirror, package list) differs.
#
#   scripts/debian13-root.sh                  make the root if needed, print its path
#   scripts/debian13-root.sh run COMMAND...   run COMMAND in it, in this source tree
#
# COMMAND runs as root in new mount and PID namespaces, with /dev, /proc and
# /sys and this source tree (at the same path) mounted, so nothing outside
# sees the mounts and no process outlives the command. ZEVRA_DEBIAN13_ROOT
# picks another place for the root.
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree=$PWD
root=${ZEVRA_DEBIAN13_ROOT:-/var/cache/zevra/debian13-root}
suite=trixie
packages=(
  # the plug-in and the GIMP that runs its batch tests
  gimp libgimp-3.0-dev
  # the native build and its dependencies
  g++ cmake ninja-build pkg-config
  libpng-dev libtiff-dev libjpeg62-turbo-dev libturbojpeg0-dev libheif-dev googletest
  # the README's pictures of the dialog: a display server, a pointer, a screen grab
  xvfb xauth xdotool x11-apps
)

# The mirror apt uses here, from deb822 .sources or one-line .list files.
debian_mirror() {
  local uri
  uri=$(grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' \
        | grep -v -- '-security' | head -1 || true)
  if [ -z "$uri" ]; then
    uri=$(grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
          | grep -v -- '-security' | sed -E 's/^deb (\[[^]]*\] )?//' | awk '{print $1}' | head -1 || true)
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

mirror=$(debian_mirror)
stamp="suite=$suite mirror=$mirror packages=${packages[*]}"

make_root() {
  local new=$root.new
  echo "Making the Debian 13 root in $root (takes a few minutes)..." >&2
  rm -rf "$new"
  mkdir -p "$(dirname "$root")"
  mmdebstrap --variant=apt --quiet --include="$(IFS=,; echo "${packages[*]}")" \
    --components=main "$suite" "$new" "$mirror" >&2
  # The package lists and downloaded packages are not needed once installed.
  rm -rf "$new"/var/cache/apt/archives/*.deb "$new"/var/lib/apt/lists/*_Packages
  echo "$stamp" > "$new/.zevra-stamp"
  rm -rf "$root"
  mv "$new" "$root"
}

ensure_root() {
  mkdir -p "$(dirname "$root")"
  # One maker at a time: other work trees share the root.
  exec 9> "$root.lock"
  if ! flock -w 1800 9; then
    echo "debian13-root.sh: $root has been in use for 30 minutes; giving up" >&2
    exit 1
  fi
  if [ "$(cat "$root/.zevra-stamp" 2>/dev/null)" != "$stamp" ]; then
    make_root
  fi
  # Shared while a command runs in it, so that no maker replaces it meanwhile.
  flock -s 9
}

run_in_root() {
  mkdir -p "$root$source_tree"
  # The mounts live in this command's own namespace and go with it. The
  # namespace's first process is a shell that, told to stop (as CI or a
  # terminal tells the whole process group), ends every process in the
  # namespace: a process left behind would keep the root in use and hold
  # the caller's pipes open.
  unshare --mount --pid --fork --kill-child -- /bin/sh -euc '
    root=$1 tree=$2; shift 2
    mount --make-rprivate /
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --bind "$tree" "$root$tree"
    trap "kill -KILL -1 2>/dev/null; exit 143" HUP INT TERM
    exec 3<&0
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      LANG=C.UTF-8 /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$tree" "$@" <&3 3<&- &
    status=0
    wait $! || status=$?
    # What the command left running ends with it.
    kill -KILL -1 2>/dev/null || true
    exit $status
  ' sh "$root" "$source_tree" "$@"
}

ensure_root
if [ "${1:-}" = run ]; then
  shift
  run_in_root "$@"
else
  echo "$root"
fi
