#!/bin/sh
# Runs the same-bytes fixture and compares the SHA-256 of every file it writes
# with the committed list, so that a change of the output bytes is seen even
# when it changes the Linux and the Windows builds alike.
#   check_golden.sh [--update] LIST [RUNNER...] FIXTURE
# RUNNER is the emulator of a cross build (the Wine runner and its prefix).
# With --update the list is rewritten from this run's files: do that only for
# a change of the output that is meant, and say so in the commit.
set -eu
update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
list=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
# Paths of the programs, absolute before the change of directory below.
for arg in "$@"; do
  shift
  case $arg in
    /*) ;;
    *) [ -e "$arg" ] && arg=$PWD/$arg ;;
  esac
  set -- "$@" "$arg"
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zentap-golden.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
cd "$work"
# A relative output path: Wine resolves it against its view of this directory.
"$@" out > /dev/null
cd out
if [ "$update" = 1 ]; then
  sha256sum -- * > "$list"
  echo "wrote $list:"
  cat "$list"
  exit 0
fi
sha256sum -- * > "$work/actual"
if ! cmp -s "$list" "$work/actual"; then
  echo "the fixture's files differ from $list (< committed, > this build):"
  diff "$list" "$work/actual" || true
  echo "if the change of the output is meant: tests/same_bytes/check_golden.sh --update $list FIXTURE"
  exit 1
fi
echo "$(wc -l < "$list") files with their committed SHA-256"
