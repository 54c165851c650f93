#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Follows the README as a newcomer does: the install sequence under
# "## Installing" into a fresh prefix, then the host under "## A minimal host",
# built and run with the commands printed below it, with no LD_LIBRARY_PATH.
# Both are taken from the README, so they cannot drift apart. Of the install
# sequence, the dependency, configure and build lines are left out: this test
# runs inside the build they make.
#   minimal_host_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
fail() {
  echo "$*" >&2
  exit 1
}

# The first fenced block of the given language after the given heading.
block() {
  awk -v heading="$1" -v fence="\`\`\`$2" '
    $0 == heading { inside = 1 }
    inside && $0 == fence { code = 1; next }
    code && /^```/ { exit }
    code' "$src/README.md"
}

install=$(block "## Installing" sh)
grep -q '^cmake -S \. -B build' <<<"$install" || fail "the README does not configure the build"
grep -q '^cmake --build build' <<<"$install" || fail "the README does not build"
grep -q '^cmake --install build --prefix' <<<"$install" || fail "the README does not install"
grep -q '^export PKG_CONFIG_PATH=' <<<"$install" || fail "the README does not set PKG_CONFIG_PATH"
prefix=$work/prefix
steps=$(grep -v -e '^cmake -S' -e '^cmake --build' -e 'install-deps' <<<"$install" |
  sed -e "s#\$HOME/\.local#$prefix#g" -e "s#--install build #--install '$build' #")
eval "$steps" >/dev/null
[ -x "$prefix/bin/zorvex" ] || fail "the zorvex tool was not installed"
[ -s "$prefix/share/man/man1/zorvex.1" ] || fail "the man page was not installed"
grep -q 'zorvex probe' "$prefix/share/man/man1/zorvex.1" || fail "the man page lacks the --help text"
[ -s "$prefix/share/doc/zorvex/README.md" ] || fail "the README was not installed"
if grep -n -e 'ZORVEX_EXPORT' -e 'visibility' "$prefix/include/zorvex/IMediaFile.h"; then
  fail "the installed header carries the library's export markup"
fi

# A host compiles the installed header alone, warnings as errors.
for cxx in g++ clang++; do
  if command -v "$cxx" >/dev/null; then
    "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ \
      "$prefix/include/zorvex/IMediaFile.h" || fail "$cxx does not take the installed header"
  fi
done

# The C header compiles as C99 and as C++, alone.
for cc in gcc clang; do
  if command -v "$cc" >/dev/null; then
    "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c \
      "$prefix/include/zorvex/zorvex.h" || fail "$cc does not take the installed C header"
  fi
done
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ \
  "$prefix/include/zorvex/zorvex.h" || fail "g++ does not take the installed C header"
# The licence and the README travel with the library.
for doc in LICENSE README.md CHANGELOG.md; do
  [ -s "$prefix/share/doc/zorvex/$doc" ] || fail "$doc was not installed"
done

# The installed tool finds the installed library and sample by itself.
"$prefix/bin/zorvex" --version
"$prefix/bin/zorvex" play --quiet --duration-ms 400 || fail "the installed tool cannot play its sample"

# The host and its build and run lines, as printed.
block "## A minimal host" cpp >"$work/host.cpp"
[ -s "$work/host.cpp" ] || fail "no host example in the README"
commands=$(block "## A minimal host" sh)
[ -n "$commands" ] || fail "no build line for the host in the README"
ln -s "$src/samples" "$work/samples"
cd "$work"
out=$(timeout 60 bash -euo pipefail -c "$commands")
pictures=$(grep -c '^picture ' <<<"$out" || true)
echo "pictures: $pictures"
[ "$pictures" -ge 200 ] || fail "expected the sample's 250 pictures"

# A library that is not there is reported, not a crash.
g++ -std=c++20 -o host-missing host.cpp $(pkg-config --cflags zorvex) \
  -DZORVEX_LIBDIR='"/no/such/dir"' -ldl
set +e
./host-missing samples/zorvex-sample.mp4 2>missing.err
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "a missing library gave status $rc: $(cat missing.err)"
grep -q '^dlopen: .*/no/such/dir/libzorvex.so.0' missing.err || fail "no dlerror(): $(cat missing.err)"
