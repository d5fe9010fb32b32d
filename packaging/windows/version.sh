#!/bin/sh
# Prints the project's version, as the root CMakeLists.txt's project() gives it.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(zevra VERSION \([0-9][0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "version.sh: no 'project(zevra VERSION ...)' in $root/CMakeLists.txt" >&2
  exit 1
fi
echo "$version"
