#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes the zorvex(1) man page from the tool's own --help, so the two never
# differ.   make-man.sh ZORVEX_BINARY OUTPUT VERSION
set -euo pipefail
tool=$1 out=$2 version=$3
help=$("$tool" --help)
{
  printf '.TH ZORVEX 1 "" "zorvex %s" "User Commands"\n' "$version"
  printf '.SH NAME\nzorvex \\- play, probe and inspect media files through libzorvex\n'
  printf '.SH SYNOPSIS\n.nf\n'
  # Backslashes are troff's escapes; a line starting with . or ' a request.
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" <<<"$help"
  printf '.fi\n.SH SEE ALSO\nThe README installed beside this page, share/doc/zorvex/README.md.\n'
} >"$out.tmp"
mv "$out.tmp" "$out"
