# SPDX-License-Identifier: LGPL-2.1-or-later
# What the bench scripts share, sourced by each after `set -euo pipefail`:
# the folders (the build folder is the script's first argument, else
# build-bench/), the Release build of the benchmarks, the clips made once
# with the ffmpeg tool, and the writing of a section of docs/performance.md.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
clips=$build/bench-clips
doc=$root/docs/performance.md
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"

bench_configure() {  # bench_configure [CMAKE_ARG...]: the Release build with the benchmarks
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVEX_BUILD_BENCH=ON \
    -DZORVEX_BUILD_TESTS=OFF "$@" >/dev/null
}

clip() {  # clip NAME ARGS...: made once
  local name=$1; shift
  [ -s "$clips/$name" ] && return 0
  mkdir -p "$clips"
  echo "making $name" >&2
  $ff "$@" "$clips/$name.tmp.${name##*.}"
  mv "$clips/$name.tmp.${name##*.}" "$clips/$name"
}

# An 11-block strip at the top left: block k white when bit k of the picture
# index is set, block 10 always white, so a picture's time can be read back.
# FMT is the clip's pixel format: ${strip/FMT/yuv420p}.
strip='[1:v]geq=lum=if(eq(floor(X/64)\,10)\,235\,if(mod(floor(N/pow(2\,floor(X/64)))\,2)\,235\,16)):cb=128:cr=128[s];[0:v][s]overlay=0:0,format=FMT[v]'

write_section() {  # write_section MARKER TEXT: TEXT replaces <!-- MARKER -->...<!-- /MARKER --> (appended when missing)
  python3 - "$doc" "$1" "$2" <<'PY'
import re, sys
path, marker, table = sys.argv[1:]
text = open(path).read()
pattern = re.compile(r"<!-- %s -->.*?<!-- /%s -->" % (re.escape(marker), re.escape(marker)), re.S)
text = pattern.sub(lambda _: table, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + table
open(path, "w").write(text.rstrip("\n") + "\n")
PY
}

# The 4K60 HEVC 10-bit clip with detail everywhere: a Mandelbrot zoom (drawn
# at 1080p, where it is four times cheaper to make) scaled up, with the index
# strip. bench/run.sh, bench/uhd_cost.sh and bench/on_time.sh share it.
uhd60_clip() {
  local uhdstrip=${strip/FMT/yuv420p10le}
  uhdstrip=${uhdstrip/\[0:v\]\[s\]/[m][s]}
  clip hevc10_aac_3840x2160_3s.mp4 \
    -f lavfi -i mandelbrot=size=1920x1080:rate=60 \
    -f lavfi -i color=c=black:size=704x64:rate=60:duration=3 \
    -f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 \
    -filter_complex "[0:v]trim=duration=3,scale=3840:2160:flags=bicubic[m];$uhdstrip" \
    -map '[v]' -map 2:a -c:v libx265 -preset fast -crf 28 -x265-params log-level=error -g 60 \
    -c:a aac -ac 2
}
