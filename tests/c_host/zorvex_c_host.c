// SPDX-License-Identifier: LGPL-2.1-or-later
/* A host written in C against zorvex.h alone, linked with -lzorvex.
 *   zorvex_c_host play MEDIA    plays MEDIA to its end, pulling audio as a
 *                               device does, and prints what it heard
 *   zorvex_c_host error MEDIA   opens MEDIA and prints why it failed
 * Exit status 0 when the run went as the command expects, 1 otherwise. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zorvex/zorvex.h>

// Drives one library instance from main: create converts the path and registers on_event, then
// play or report_error runs, and main tears everything down. The library reports through on_event,
// which tallies events in this struct under its mutex, while play polls the same counters through
// heard_value. play needs the file info queried before opening, then pulls audio until an end
// event arrives or time runs out. The struct must outlive the instance, since on_event holds a
// pointer to it.
struct heard {
  pthread_mutex_t lock;
  long pictures;       /* guarded by lock */
  // Compared with 0 at the end of play: a single malformed picture fails the run.
  long bad_pictures;   /* pictures whose record is not I420 of its size */
  long ends;
  long started;
  long failed;
  long log_lines;
};

static void on_event(void* user, zorvex_instance* sender, int event, intptr_t p1, intptr_t p2,
                     intptr_t p3, intptr_t p4) {
  // The user pointer is the second argument create gave to zorvex_create.
  struct heard* h = (struct heard*)user;
  (void)sender;
  (void)p2;
  (void)p4;
  pthread_mutex_lock(&h->lock);
  if (event == ZORVEX_EVENT_PICTURE) {
    const zorvex_picture_info* info = (const zorvex_picture_info*)p1;
    ++h->pictures;
    // The NULL test comes first so that the later ones can read the record. The size must match
    // exactly: 320x240 needs 320 * 240 * 3 / 2 = 115200 bytes.
    if (info == NULL || info->color_format != 2 ||
        info->size != info->width * info->height * 3 / 2 || info->data == NULL) {
      ++h->bad_pictures;
    }
  } else if (event == ZORVEX_EVENT_END) {
    ++h->ends;
  } else if (event == ZORVEX_EVENT_STARTED) {
    ++h->started;
  } else if (event == ZORVEX_EVENT_OPEN_FAILED) {
    ++h->failed;
  } else if (event == ZORVEX_EVENT_LOG && p3 != 0) {
    ++h->log_lines;
  }
  pthread_mutex_unlock(&h->lock);
}

/* UTF-8 to zero-terminated UTF-16; NULL for bytes that are not UTF-8. */
static uint16_t* to_utf16(const char* s) {
  size_t n = strlen(s), i = 0, o = 0;
  // One unit per input byte is enough: one to three bytes give one unit and four bytes give two.
  // The extra unit holds the terminator.
  uint16_t* out = (uint16_t*)malloc((n + 1) * sizeof(uint16_t));
  if (out == NULL) return NULL;
  while (i < n) {
    unsigned char c = (unsigned char)s[i];
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      free(out);
      return NULL;
    }
    if (i + (size_t)extra >= n) { /* a sequence cut by the end */
      free(out);
      return NULL;
    }
    // Each following byte adds its low six bits: F0 9F 98 80 starts as 0 and ends as 0x1F600.
    for (int k = 1; k <= extra; ++k) cp = cp << 6 | ((unsigned char)s[i + (size_t)k] & 0x3F);
    i += (size_t)extra + 1;
    // Above 0xFFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which gives D83D
    // and then DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out[o++] = (uint16_t)(0xD800 | cp >> 10);
      out[o++] = (uint16_t)(0xDC00 | (cp & 0x3FF));
    } else {
      out[o++] = (uint16_t)cp;
    }
  }
  out[o] = 0;
  return out;
}

// Reads one counter under the lock, as events may be changing it. The field must lie inside the
// same struct h, because that struct's lock is the one taken.
static long heard_value(struct heard* h, const long* field) {
  long v;
  pthread_mutex_lock(&h->lock);
  v = *field;
  pthread_mutex_unlock(&h->lock);
  return v;
}

// Hands the converted path back through *path even when zorvex_create fails, so main frees it on
// both outcomes.
static zorvex_instance* create(const char* media, struct heard* h, uint16_t** path) {
  zorvex_params params;
  // Fields not set below stay zero; size is filled in from the struct this host was compiled with.
  memset(&params, 0, sizeof params);
  *path = to_utf16(media);
  if (*path == NULL) return NULL;
  params.size = sizeof params;
  params.path = *path;
  params.on_event = on_event;
  return zorvex_create(&params, h);
}

static int play(zorvex_instance* z, struct heard* h) {
  static uint8_t buffer[7680];
  zorvex_file_info info;
  int audio_only = -1;
  long units = 0, unit_bytes = 0;
  uint32_t rate = 0, channels = 0;
  int64_t position = 0, duration = 0;
  const struct timespec unit = {0, 20 * 1000 * 1000};
  int waited;

  memset(&info, 0, sizeof info);
  if (!zorvex_query_file_info(z, &audio_only, &info)) {
    printf("query failed\n");
    return 1;
  }
  // The precision of 32 bounds the read of each codec name, even one without a terminator.
  printf("info %dx%d video %.32s audio %.32s audio_only %d\n", info.width, info.height,
         info.video_codec, info.audio_codec, audio_only);
  if (zorvex_open(z) != 1) {
    printf("open failed\n");
    return 1;
  }
  /* 20 ms a unit, as a device asks, until the end or 20 s. */
  for (waited = 0; waited < 1000 && heard_value(h, &h->ends) == 0; ++waited) {
    uint32_t bytes = 0;
    int n = zorvex_read_audio(z, buffer, &bytes, &rate, &channels);
    if (n > 0) {
      ++units;
      unit_bytes += n;
    }
    nanosleep(&unit, NULL);
  }
  zorvex_get_position_ms(z, &position, &duration);
  printf("pictures %ld bad %ld started %ld ends %ld\n", heard_value(h, &h->pictures),
         heard_value(h, &h->bad_pictures), heard_value(h, &h->started), heard_value(h, &h->ends));
  printf("audio %ld units %ld bytes %u Hz %u channels\n", units, unit_bytes, rate, channels);
  printf("position %lld ms duration %lld ms\n", (long long)position, (long long)duration);
  zorvex_pause(z);
  printf("paused %d\n", zorvex_is_paused(z));
  zorvex_close(z);
  printf("open after close %d\n", zorvex_is_open(z));
  // Exactly one end event passes: 0 means the wait ran out, and 2 would mean the end was announced
  // twice.
  return heard_value(h, &h->ends) == 1 && heard_value(h, &h->bad_pictures) == 0 ? 0 : 1;
}

// Here a failed open is the success case: the status is 0 only when zorvex_open returned 0 and an
// error code was recorded.
static int report_error(zorvex_instance* z) {
  zorvex_error error;
  int opened = zorvex_open(z);
  memset(&error, 0, sizeof error);
  error.size = sizeof error;
  if (!zorvex_get_last_error(z, &error)) return 1;
  printf("open %d code %d errno %d message %s\n", opened, error.code, error.system_error,
         error.message);
  return opened == 0 && error.code != ZORVEX_ERROR_NONE ? 0 : 1;
}

int main(int argc, char** argv) {
  struct heard h;
  uint16_t* path = NULL;
  zorvex_instance* z;
  uint32_t v = zorvex_version();
  int status;

  // Wrong usage leaves with status 2 before an instance or the mutex exists, so nothing needs
  // releasing.
  if (argc != 3 || (strcmp(argv[1], "play") != 0 && strcmp(argv[1], "error") != 0)) {
    fprintf(stderr, "usage: zorvex_c_host play|error MEDIA\n");
    return 2;
  }
  // The version packs major above bit 16, then minor and patch in a byte each: 0x010203 prints as
  // 1.2.3.
  printf("library %u.%u.%u header %d.%d.%d\n", (unsigned)(v >> 16), (unsigned)(v >> 8 & 0xFF),
         (unsigned)(v & 0xFF), ZORVEX_VERSION_MAJOR, ZORVEX_VERSION_MINOR, ZORVEX_VERSION_PATCH);
  memset(&h, 0, sizeof h);
  pthread_mutex_init(&h.lock, NULL);
  z = create(argv[2], &h, &path);
  if (z == NULL) {
    printf("create failed\n");
    free(path);
    return 1;
  }
  status = strcmp(argv[1], "play") == 0 ? play(z, &h) : report_error(z);
  // The instance goes first: until then it may still call on_event, which locks the mutex, and the
  // path it was given stays allocated.
  zorvex_destroy(z);
  free(path);
  pthread_mutex_destroy(&h.lock);
  // A library whose version differs from the header's fails the run, even if playing went well.
  if (v != ZORVEX_VERSION) status = 1;
  return status;
}
