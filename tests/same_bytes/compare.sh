#!/bin/sh
# Runs the same-bytes fixture built for Linux and the one built for Windows
# (under Wine) and compares their outputs file by file.
#   compare.sh NATIVE-FIXTURE WINE-RUNNER WINE-PREFIX WINDOWS-FIXTURE
set -eu
native=$1
runner=$2
prefix=$3
windows=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/zentap-same-bytes.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
cd "$work"
"$native" linux > /dev/null
# Relative paths: Wine resolves them against its view of this directory.
"$runner" "$prefix" "$windows" windows > /dev/null

(cd linux && ls) > linux.list
(cd windows && ls) > windows.list
if ! cmp -s linux.list windows.list; then
  echo "the two builds wrote different sets of files:"
  diff linux.list windows.list || true
  exit 1
fi
if [ ! -s linux.list ]; then
  echo "no output to compare"
  exit 1
fi
status=0
while read -r name; do
  if cmp "linux/$name" "windows/$name"; then
    echo "same bytes: $name ($(wc -c < "linux/$name") bytes)"
  else
    status=1
  fi
done < linux.list
exit $status
