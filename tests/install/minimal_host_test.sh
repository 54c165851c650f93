#!/usr/bin/env bash
# Installs the library into a scratch prefix, builds the README's minimal host
# against it with pkg-config, and plays a clip with it: the way a host
# developer first meets Zorvex.
#   minimal_host_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name zorvex.pc)")

# The host is the C++ block under "## A minimal host" in the README.
awk '/^## A minimal host/{inside=1} inside && /^```cpp/{code=1; next} code && /^```/{exit} code' \
  "$src/README.md" > "$work/host.cpp"
[ -s "$work/host.cpp" ] || { echo "no host example in the README"; exit 1; }

g++ -std=c++20 -o "$work/host" "$work/host.cpp" $(pkg-config --cflags --libs zorvex) -ldl
cd "$src"
out=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir zorvex) timeout 60 "$work/host")
pictures=$(grep -c '^picture ' <<<"$out" || true)
echo "pictures: $pictures"
[ "$pictures" -ge 200 ] || { echo "expected the sample's 250 pictures"; exit 1; }
