// SPDX-License-Identifier: LGPL-2.1-or-later
// Leaks LeakSanitizer should not report: fontconfig keeps a block from
// parsing its configuration for the life of the process (freed only by
// FcFini, which nothing may call while a detached worker could still draw).
// Default visibility: the sanitizer runtime looks the hook up by name.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
