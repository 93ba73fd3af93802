#!/bin/sh
# Runs a Windows program under Wine: run-wine.sh PREFIX PROGRAM [ARGS...]
# PREFIX is a Wine prefix of the build's own; it is created on first use,
# under a lock, so that tests started in parallel share one set-up. Wine's
# own diagnostics are silenced; the program's output and exit status pass
# through unchanged.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers while the prefix is created.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot --init > /dev/null 2>&1 || true
      wineserver --wait || true
    fi
  ) 9> "$prefix.lock"
fi
# A fault in the program itself ends it with its exception code (an access
# violation gives 5) and Wine's crash report. Wine's own process killed by a
# signal (status 128 + signal) is a fault of the emulator, seen now and then
# as a SIGSEGV while a process exits under load: the program is run once more.
status=0
wine "$@" || status=$?
if [ "$status" -eq 139 ]; then
  echo "run-wine.sh: wine itself died of SIGSEGV; running $1 once more" >&2
  status=0
  wine "$@" || status=$?
fi
exit "$status"
