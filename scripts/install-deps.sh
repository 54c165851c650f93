#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the Debian 12 packages Zorvex needs. Returns at once when
# everything is present.
#   install-deps.sh            all of it: build, run, and the tests (sanitizer
#                              runtimes, fuzzing, the ffmpeg tool for fixtures,
#                              the window tests)
#   install-deps.sh --runtime  only what building and running the library and
#                              the zorvex tool need
#   install-deps.sh --list [--runtime]   print the packages, install nothing
set -euo pipefail

# Building and running the library and the tool. The fonts are the faces
# subtitles are drawn in.
runtime=(
  build-essential cmake ninja-build pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev fonts-noto-cjk fonts-noto-core libuchardet-dev
  libass-dev libsdl2-dev
)
# The tests, the fuzz targets and the benchmarks besides.
tests=(
  clang libclang-rt-14-dev
  ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils xdotool
)

only_runtime=0 list=0
for arg in "$@"; do
  case "$arg" in
    --runtime) only_runtime=1 ;;
    --list) list=1 ;;
    *)
      echo "usage: install-deps.sh [--runtime] [--list]" >&2
      exit 2
      ;;
  esac
done
packages=("${runtime[@]}")
if [ "$only_runtime" -eq 0 ]; then packages+=("${tests[@]}"); fi
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
