# Debian roots made with mmdebstrap from the Debian mirror this machine's apt
# already uses, kept at a fixed path outside the work tree and made again
# only when their stamp (suite, mirror, package list) differs; sourced by the
# scripts that make and enter them. Before sourcing, set:
#   root       where the root is kept
#   suite      the Debian suite ("trixie")
#   packages   an array: what the root holds beyond the apt variant
# and optionally root_options, an array of more mmdebstrap options (hooks:
# --customize-hook='chroot "$1" ...'), which the stamp takes in too.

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

root_stamp() {
  local hooks=${root_options[*]:-}
  echo "suite=$suite mirror=$(debian_mirror) packages=${packages[*]}${hooks:+ options=$hooks}"
}

make_root() {
  local new=$root.new include=()
  echo "Making the $suite root in $root (takes a few minutes)..." >&2
  rm -rf "$new"
  mkdir -p "$(dirname "$root")"
  [ ${#packages[@]} -eq 0 ] || include=(--include="$(IFS=,; echo "${packages[*]}")")
  mmdebstrap --variant=apt --quiet "${include[@]}" ${root_options[@]+"${root_options[@]}"} \
    --components=main "$suite" "$new" "$(debian_mirror)" >&2
  # The downloaded packages are not needed once installed.
  rm -rf "$new"/var/cache/apt/archives/*.deb
  root_stamp > "$new/.zevra-stamp"
  rm -rf "$root"
  mv "$new" "$root"
}

ensure_root() {
  mkdir -p "$(dirname "$root")"
  # One maker at a time: other work trees share the root.
  exec 9> "$root.lock"
  if ! flock -w 1800 9; then
    echo "$(basename "$0"): $root has been in use for 30 minutes; giving up" >&2
    exit 1
  fi
  if [ "$(cat "$root/.zevra-stamp" 2>/dev/null)" != "$(root_stamp)" ]; then
    make_root
  fi
  # Shared while a command runs in it, so that no maker replaces it meanwhile.
  flock -s 9
}

# run_in_root DIR COMMAND...: runs COMMAND as root in the root, in DIR (a
# folder of this machine, mounted at the same path), in new mount and PID
# namespaces with /dev, /proc and /sys mounted, so that nothing outside sees
# the mounts and no process outlives the command. With ZEVRA_ROOT_OVERLAY set
# to an empty folder, the command runs in a copy of the root: an overlay
# whose changes go to that folder and leave the root as it was.
run_in_root() {
  local tree=$1
  shift
  mkdir -p "$root$tree"
  # The mounts live in this command's own namespace and go with it. The
  # namespace's first process is a shell that, told to stop (as CI or a
  # terminal tells the whole process group), ends every process in the
  # namespace: a process left behind would keep the root in use and hold
  # the caller's pipes open.
  unshare --mount --pid --fork --kill-child -- /bin/sh -euc '
    root=$1 tree=$2 overlay=$3; shift 3
    mount --make-rprivate /
    if [ -n "$overlay" ]; then
      mkdir -p "$overlay/upper" "$overlay/work" "$overlay/merged"
      mount -t overlay overlay -o "lowerdir=$root,upperdir=$overlay/upper,workdir=$overlay/work" "$overlay/merged"
      root=$overlay/merged
    fi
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
  ' sh "$root" "$tree" "${ZEVRA_ROOT_OVERLAY:-}" "$@"
}
