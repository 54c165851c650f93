// SPDX-License-Identifier: LGPL-2.1-or-later
/* Stands in for a libFuzzer target in the test of fuzz/smoke.sh. Given its
 * corpus folder it adds one input, as a fuzzing run does, and then, by
 * PLANTED_MODE: "abort" calls abort() (as a sanitizer's kill does, with no
 * artifact written), "summary" prints a sanitizer SUMMARY and exits 0,
 * anything else exits 0. Given a file (a re-run of one input) it does the
 * same without adding one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
  const char* mode = getenv("PLANTED_MODE");
  struct stat st;
  if (argc > 1 && stat(argv[1], &st) == 0 && S_ISDIR(st.st_mode)) {
    char path[4096];
    snprintf(path, sizeof path, "%s/new-input", argv[1]);
    FILE* f = fopen(path, "wb");
    if (f != NULL) {
      fputs("boom", f);
      fclose(f);
    }
  }
  if (mode != NULL && strcmp(mode, "abort") == 0) abort();
  if (mode != NULL && strcmp(mode, "summary") == 0) {
    fprintf(stderr, "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior planted.c:1:1\n");
  }
  return 0;
}
