#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The short install (`install-deps.sh --runtime`) must hold everything that
# building and running the library and the tool need. Checked from what the
# build asks for, so a new dependency cannot be forgotten in the short list:
# every pkg-config module the library's and the tool's CMake files look for,
# the build tools the README's install sequence runs, and the font files the
# subtitle faces come from, each traced to its Debian package.
#   runtime_deps_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
fail() {
  echo "$*" >&2
  exit 1
}
mapfile -t runtime < <("$src/scripts/install-deps.sh" --list --runtime)
mapfile -t all < <("$src/scripts/install-deps.sh" --list)
[ "${#runtime[@]}" -gt 0 ] || fail "install-deps.sh --list --runtime printed nothing"
[ "${#all[@]}" -gt "${#runtime[@]}" ] || fail "the full list is not larger than the runtime one"
# The runtime packages and what they depend on, two levels down (pkg-config
# is pkgconf's, c++ build-essential's g++), as installed here.
depends_of() {
  dpkg-query -W -f='${Depends},${Pre-Depends}' "$@" 2>/dev/null |
    tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:any//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u
}
level1=$(depends_of "${runtime[@]}")
level2=$(depends_of $level1)
covered=$(printf '%s\n' "${runtime[@]}" $level1 $level2 | sort -u)
in_runtime() {
  grep -qx -- "$1" <<<"$covered"
}
package_of() {  # the Debian package that installed a file
  dpkg -S "$(readlink -f "$1")" 2>/dev/null | head -n 1 | cut -d: -f1
}

# pkg-config modules of the library and the tool (not of tests, fuzz, bench).
modules=$(sed -n 's/.*pkg_check_modules([A-Z0-9_]* \(REQUIRED \)\{0,1\}IMPORTED_TARGET \([^)]*\)).*/\2/p' \
  "$src/CMakeLists.txt" "$src/tools/CMakeLists.txt")
[ -n "$modules" ] || fail "no pkg_check_modules found in the CMake files"
checked=0
for module in $modules; do
  dir=$(pkg-config --variable=pcfiledir "$module") || fail "pkg-config does not know $module"
  package=$(package_of "$dir/$module.pc")
  [ -n "$package" ] || fail "no Debian package owns $dir/$module.pc"
  in_runtime "$package" || fail "$module comes from $package, which --runtime does not install"
  checked=$((checked + 1))
done

# The tools the README's install sequence runs.
for tool in cmake ninja pkg-config c++; do
  package=$(package_of "$(command -v "$tool")")
  in_runtime "$package" || fail "$tool comes from $package, which --runtime does not install"
  checked=$((checked + 1))
done

# The faces subtitles are drawn in.
families=$(sed -n 's/^constexpr const char\* k[A-Za-z]*Family = "\(.*\)";/\1/p' \
  "$src/subtitles/presentation/text_engine.cpp")
while IFS= read -r family; do
  [ -n "$family" ] || continue
  file=$(fc-match -f '%{file}' "$family")
  matched=$(fc-match -f '%{family}' "$family")
  case ",$matched," in *",$family,"*) ;; *) continue ;; esac  # a stand-in face is no dependency
  package=$(package_of "$file")
  in_runtime "$package" || fail "the face $family comes from $package, which --runtime does not install"
  checked=$((checked + 1))
done <<<"$families"
echo "runtime list covers $checked dependencies: ${runtime[*]}"
