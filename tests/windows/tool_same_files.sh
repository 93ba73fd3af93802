#!/bin/sh
# zentap.exe under Wine against the Linux zentap on the bundled sample: the
# files that record, convert and repair (in place too) write must be byte for
# byte the same, the recording clocks aside (the asf creation date, the qrf
# start time), and inspect must print the same. Windows paths work:
# backslashes, and names outside ASCII for every type and command.
#   tool_same_files.sh NATIVE-TOOL WINE-RUNNER WINE-PREFIX WINDOWS-TOOL SAMPLES-DIR
set -eu
native=$1
runner=$2
prefix=$3
windows=$4
samples=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/zentap-tool-same.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$samples/sample.h264" "$samples/sample.wav" .
mkdir linux windows
status=0
fail() { echo "FAIL: $*"; status=1; }
win() { "$runner" "$prefix" "$windows" "$@"; }

# Bytes of the clock fields, 1-based as cmp -l counts: the asf File
# Properties creation date (offset 352, 8 bytes; the header layout is fixed)
# and the qrf header's start time (offset 32, 16 bytes).
clock_range() {
  case $1 in
    *.asf) echo "353 360" ;;
    *.qrf) echo "33 48" ;;
    *) echo "0 -1" ;;
  esac
}
same_file() {
  a=$1 b=$2
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then fail "$a or $b is missing"; return; fi
  if [ "$(wc -c < "$a")" != "$(wc -c < "$b")" ]; then fail "$a and $b differ in size"; return; fi
  set -- $(clock_range "$a")
  outside=$(cmp -l "$a" "$b" | awk -v lo="$1" -v hi="$2" '$1 < lo || $1 > hi' | wc -l)
  if [ "$outside" -ne 0 ]; then
    fail "$a and $b differ in $outside bytes outside the clock fields"
  else
    echo "same: $a ($(wc -c < "$a") bytes)"
  fi
}

for container in asf avi qrf; do
  "$native" record sample.h264 --audio sample.wav -o "linux/sample.$container" -q
  win record sample.h264 --audio sample.wav -o "windows\\sample.$container" -q || fail "record $container under Wine"
  same_file "linux/sample.$container" "windows/sample.$container"
done

# Both convert and repair the same qrf input.
for container in asf avi; do
  "$native" convert linux/sample.qrf "linux/converted.$container" -q
  win convert 'linux\sample.qrf' "windows\\converted.$container" -q || fail "convert to $container under Wine"
  same_file "linux/converted.$container" "windows/converted.$container"
done
# Repair in place, every type, under an ASCII name and one outside ASCII: the
# Windows tool closes the cut file before the repaired one takes its name.
# The qrf files are cut at the end (repaired where they lie) and holed in the
# middle (written again beside the input, which is then replaced).
intl="coupé-東京"
for container in asf avi qrf; do
  head -c 100000 "linux/sample.$container" > "linux/cut.$container"
done
cp linux/sample.qrf linux/holed.qrf
dd if=/dev/zero of=linux/holed.qrf bs=1 seek=60000 count=3000 conv=notrunc 2> /dev/null
for name in cut.asf cut.avi cut.qrf holed.qrf; do
  cp "linux/$name" "windows/$name"
  cp "linux/$name" "windows/$intl-$name"
  "$native" repair "linux/$name" -q
  win repair "windows\\$name" -q || fail "repair $name in place under Wine"
  same_file "linux/$name" "windows/$name"
  win repair "windows\\$intl-$name" -q || fail "repair $intl-$name in place under Wine"
  same_file "linux/$name" "windows/$intl-$name"
done

# inspect prints the same (Windows ends its lines in CR LF) and exits alike.
for name in sample.asf sample.avi sample.qrf cut.qrf; do
  native_status=0 windows_status=0
  (cd linux && "$native" inspect --json "$name") > "linux/$name.json" 2>&1 || native_status=$?
  (cd linux && win inspect --json "$name") > "windows/$name.json.crlf" 2>&1 || windows_status=$?
  tr -d '\r' < "windows/$name.json.crlf" > "windows/$name.json"
  [ "$native_status" = "$windows_status" ] || fail "inspect $name: status $native_status on Linux, $windows_status under Wine"
  if cmp -s "linux/$name.json" "windows/$name.json"; then
    echo "same: inspect --json $name"
  else
    fail "inspect --json $name prints differently"
    diff "linux/$name.json" "windows/$name.json" | head -n 10
  fi
done

# Names outside ASCII for every type, through the tool's own output and the
# library's qrf file: record, convert both ways, repair into -o, inspect.
for container in asf avi qrf; do
  name="caméra-東京.$container"
  win record sample.h264 --audio sample.wav -o "windows\\$name" -q || fail "record to $name under Wine"
  same_file "linux/sample.$container" "windows/$name"
  win inspect "windows\\$name" > /dev/null || fail "inspect $name under Wine"
done
for pair in qrf:asf qrf:avi asf:qrf; do
  from=${pair%%:*} to=${pair#*:}
  "$native" convert "linux/sample.$from" "linux/from-$from.$to" -q
  win convert "windows\\caméra-東京.$from" "windows\\$intl-from-$from.$to" -q ||
    fail "convert caméra-東京.$from to $intl-from-$from.$to under Wine"
  same_file "linux/from-$from.$to" "windows/$intl-from-$from.$to"
done
for container in avi qrf; do
  head -c 90000 "linux/sample.$container" > "windows/$intl-torn.$container"
  cp "windows/$intl-torn.$container" "linux/torn.$container"
  "$native" repair "linux/torn.$container" -o "linux/torn-fixed.$container" -q
  win repair "windows\\$intl-torn.$container" -o "windows\\$intl-fixed.$container" -q ||
    fail "repair $intl-torn.$container -o $intl-fixed.$container under Wine"
  same_file "linux/torn-fixed.$container" "windows/$intl-fixed.$container"
done

[ "$status" = 0 ] && echo "zentap.exe under Wine writes what the Linux tool writes"
exit $status
