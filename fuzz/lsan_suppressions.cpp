// SPDX-License-Identifier: LGPL-2.1-or-later
// Leaks LeakSanitizer should not report at a fuzz target's exit: fontconfig
// keeps a block from parsing its configuration for the life of the process
// (a system library's, not ours). Found by name by the sanitizer runtime.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
