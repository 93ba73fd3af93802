#!/bin/sh
# Installs the build into a scratch prefix and checks the package as a user
# gets it: the C client built against the installed package twice (CMake
# package and pkg-config); the one public header and no internal one; the
# tool, its man page, the inspect --json schema, the installed examples and
# the GStreamer plugin, all from a copy of the prefix moved elsewhere, with
# no library search path.
#   install_check.sh SOURCE-DIR BUILD-DIR VERSION plugin|no-plugin
set -eu
source_dir=$1
build_dir=$2
version=$3
plugin=${4:-no-plugin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$work/prefix" > /dev/null
cmake -S "$source_dir/tests/abi/install_client" -B "$work/client" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/client" > /dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/client/install_client"
libdir=$(ls -d "$work"/prefix/lib*/pkgconfig | head -n 1)
PKG_CONFIG_PATH="$libdir" cc -o "$work/pc_client" "$source_dir/tests/abi/c_client.c" "$source_dir/tests/support/probe_type.c" \
  -I"$source_dir/tests/support" $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs zentap)
LD_LIBRARY_PATH="$(dirname "$libdir"):${LD_LIBRARY_PATH:-}" "$work/pc_client"

# zentap.h is the whole public interface: the C++ readers of include/zentap/
# are the project's own (the tool and the tests), neither installed nor exported.
headers=$(cd "$work/prefix/include" && find . -type f -o -type d ! -name . | sort | tr '\n' ' ')
[ "$headers" = "./zentap.h " ] || fail "include/ holds $headers, not zentap.h alone"
if grep -rq "_reader" "$work/prefix/lib"*/cmake/zentap; then fail "the CMake package exports a reader target"; fi

# The plugin, where the build made it, in GStreamer's directory of the
# package's library directory; it finds libzentap through its RUNPATH.
plugin_file=$(ls "$work"/prefix/lib*/gstreamer-1.0/libgstzentap.so 2> /dev/null || true)
case $plugin in
  plugin) [ -n "$plugin_file" ] || fail "no GStreamer plugin at lib/gstreamer-1.0/libgstzentap.so" ;;
  *) [ -z "$plugin_file" ] || fail "a plugin is installed although the build has none" ;;
esac

# The rest needs the tool in the package.
[ -x "$work/prefix/bin/zentap" ] || { echo "install check: no tool in this build, its checks skipped"; exit 0; }
libname=$(basename "$(dirname "$libdir")")
readelf -d "$work/prefix/bin/zentap" | grep -q "(RUNPATH).*\[\$ORIGIN/../$libname\]" ||
  fail "the installed tool has no RUNPATH \$ORIGIN/../$libname: $(readelf -d "$work/prefix/bin/zentap" | grep -i path)"

# A prefix moved after installing still works: nothing refers to where it was.
mv "$work/prefix" "$work/moved"
unset LD_LIBRARY_PATH
tool="$work/moved/bin/zentap"
"$tool" --version | grep -q "$version" || fail "zentap --version does not say $version"
"$tool" record "$source_dir/samples/sample.h264" --audio "$source_dir/samples/sample.wav" -o "$work/s.avi" -q
"$tool" inspect "$work/s.avi" > /dev/null || fail "the recording of the moved tool does not inspect as consistent"

if [ -n "$plugin_file" ] && command -v gst-inspect-1.0 > /dev/null; then
  moved_plugin=$(ls "$work"/moved/lib*/gstreamer-1.0/libgstzentap.so)
  for element in zentapmux zentapsink; do
    GST_REGISTRY="$work/registry.bin" GST_PLUGIN_SYSTEM_PATH="" GST_PLUGIN_PATH="$(dirname "$moved_plugin")" \
      gst-inspect-1.0 "$element" > /dev/null 2>&1 || fail "the moved package's plugin does not give $element"
  done
fi

man="$work/moved/share/man/man1/zentap.1"
[ -f "$man" ] || fail "no man page at share/man/man1/zentap.1"
grep -q "^\.TH ZENTAP 1 .*zentap $version" "$man" || fail "the man page does not name version $version"
for command in record convert repair inspect; do
  grep -q "^\.B zentap $command" "$man" || fail "the man page does not show zentap $command"
done

schema="$work/moved/share/zentap/inspect.schema.json"
grep -q '"schemaVersion"' "$schema" 2> /dev/null || fail "no inspect --json schema at share/zentap/inspect.schema.json"

examples="$work/moved/share/doc/zentap/examples"
[ -f "$examples/record_to_memory.c" ] || fail "no example sources in share/doc/zentap/examples"
cmake -S "$examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$work/moved" > /dev/null
cmake --build "$work/examples" > /dev/null
"$work/examples/record_to_memory" avi | grep -q "bytes in memory" || fail "the installed example did not record"
echo "install check: package, tool, man page, examples and plugin work from a moved prefix"
