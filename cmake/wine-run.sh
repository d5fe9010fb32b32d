#!/bin/sh
# Runs a Windows program of the build under wine, in the build's own prefix
# (WINEPREFIX, set by the tests; else the build folder's wineprefix).
: "${WINEPREFIX:=$(pwd)/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
