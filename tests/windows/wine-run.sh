#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGUMENT...]
# Stops the Wine server of a prefix and its programs: wine-run.sh --stop PREFIX
#
# PREFIX is the Wine prefix (a directory, created on first use). CTest calls
# this script as the cross-compiling emulator, with a prefix in the build tree.
#
# Wine's server inherits the standard descriptors of whatever starts it, so a
# server started by a test whose output is captured keeps that capture open
# and the test runner waits for minutes. The server and the prefix are
# therefore started here first, on /dev/null, before the program runs with the
# caller's descriptors; the server stays for a minute after its last client
# so that the next run finds it up (a fraction of a second instead of
# seconds).
set -u
stop=false
if [ "${1:-}" = --stop ]; then
  stop=true
  shift
fi
prefix=$(realpath -m "$1")
shift

find_tool() {  # Debian keeps wine64 and wineserver outside the PATH
  local name
  for name in "$@"; do
    if [ -x "/usr/lib/wine/$name" ]; then echo "/usr/lib/wine/$name"; return; fi
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return; fi
  done
  echo "wine-run.sh: none of [$*] found; install wine64" >&2
  exit 127
}
wine=$(find_tool wine64 wine)
wineserver=$(find_tool wineserver64 wineserver)

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogues while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER=$wine

if $stop; then
  [ -d "$prefix" ] && "$wineserver" -k </dev/null >/dev/null 2>&1
  exit 0
fi

# Several tests may start at once: one of them starts the server (status 0;
# 2 when one already serves this prefix) and then the prefix with its
# background services, making the prefix on first use.
mkdir -p "$prefix"
(
  flock 9
  # 9>&-: the server would otherwise hold the lock for as long as it lives.
  if "$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"

exec "$wine" "$@"
