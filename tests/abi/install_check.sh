#!/bin/sh
# Installs the build into a scratch prefix, then builds the C client against
# the installed package twice (CMake package and pkg-config) and runs both.
set -eu
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" > /dev/null
cmake -S "$source_dir/tests/abi/install_client" -B "$work/client" -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/client" > /dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/client/install_client"
libdir=$(ls -d "$work"/prefix/lib*/pkgconfig | head -n 1)
PKG_CONFIG_PATH="$libdir" cc -o "$work/pc_client" "$source_dir/tests/abi/c_client.c" "$source_dir/tests/support/probe_type.c" \
  -I"$source_dir/tests/support" $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs zentap)
LD_LIBRARY_PATH="$(dirname "$libdir"):${LD_LIBRARY_PATH:-}" "$work/pc_client"
