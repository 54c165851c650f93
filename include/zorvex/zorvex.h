// SPDX-License-Identifier: LGPL-2.1-or-later
/* Zorvex C interface: the same library as IMediaFile.h, for hosts written in
 * C (C99 or later) or any language that calls C.
 *
 * A host creates one instance per local media file with zorvex_create, drives
 * it with the zorvex_ functions below (one per IMediaFile operation, with the
 * same results and the same threading: see IMediaFile.h for every detail),
 * hears everything through one callback, and ends with zorvex_destroy. Audio
 * is pulled with zorvex_read_audio, 20 ms at a time; the audio pulled is the
 * clock the pictures follow.
 *
 * The callback is called one call at a time per instance, from the library's
 * threads or from inside the host's own call (as IMediaFile.h lists), with the
 * event's number and parameters:
 *   ZORVEX_EVENT_PICTURE (2049)   p1 a const zorvex_picture_info*, valid during the call
 *   ZORVEX_EVENT_END (2050)       end of stream
 *   ZORVEX_EVENT_OPEN_FAILED (2053)
 *   ZORVEX_EVENT_STARTED (2054)   the first picture or audio unit
 *   ZORVEX_EVENT_LOG (2055)       p1 the level, p3 a const uint16_t* UTF-16 text,
 *                                 zero-terminated, valid during the call
 * Inside the callback a host may call any function, zorvex_destroy included;
 * zorvex_open from a callback on a library thread returns 0.
 *
 * Records have the layout of their namesakes in IMediaFile.h. Link with
 * -lzorvex (pkg-config zorvex), or resolve the names with dlsym. */
#ifndef ZORVEX_H
#define ZORVEX_H

#include <stdint.h>

#ifndef ZORVEX_VERSION_MAJOR
/* The version of this header; zorvex_version() tells the loaded library's. */
#define ZORVEX_VERSION_MAJOR 0
#define ZORVEX_VERSION_MINOR 3
#define ZORVEX_VERSION_PATCH 0
#define ZORVEX_MAKE_VERSION(major, minor, patch) \
  ((uint32_t)(major) << 16 | (uint32_t)(minor) << 8 | (uint32_t)(patch))
#define ZORVEX_VERSION \
  ZORVEX_MAKE_VERSION(ZORVEX_VERSION_MAJOR, ZORVEX_VERSION_MINOR, ZORVEX_VERSION_PATCH)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One instance: one file. Opaque; made by zorvex_create only. */
typedef struct zorvex_instance zorvex_instance;

enum {
  ZORVEX_EVENT_PICTURE = 2049,
  ZORVEX_EVENT_END = 2050,
  ZORVEX_EVENT_OPEN_FAILED = 2053,
  ZORVEX_EVENT_STARTED = 2054,
  ZORVEX_EVENT_LOG = 2055,
  /* Only with zorvex_params.state_events (see IMediaFile.h): */
  ZORVEX_EVENT_SEEK_LANDED = 2056,   /* p1 ms of the first sound or picture after a seek */
  ZORVEX_EVENT_TRACK_CHANGED = 2057, /* p1 kind, p2 track, p4 language tag bytes */
  ZORVEX_EVENT_AUDIO_FORMAT = 2058,  /* p1 sample rate, p2 channels */
  ZORVEX_EVENT_PAUSED = 2059,
  ZORVEX_EVENT_RESUMED = 2060
};

/* zorvex_control commands: see IMediaFile.h's ControlCommand. */
enum {
  ZORVEX_CONTROL_FLUSH_AUDIO = 100,
  ZORVEX_CONTROL_GET_POSITION_MS = 101,
  ZORVEX_CONTROL_SET_POSITION_MS = 102,
  ZORVEX_CONTROL_GET_ROTATION = 103,
  ZORVEX_CONTROL_LIST_STREAMS = 104,
  ZORVEX_CONTROL_SELECT_TRACK = 105,
  ZORVEX_CONTROL_GET_LAST_ERROR = 106,
  ZORVEX_CONTROL_SEEK_EXACT = 107
};

/* Causes in zorvex_error.code: see IMediaFile.h's ErrorCode. */
enum {
  ZORVEX_ERROR_NONE = 0,
  ZORVEX_ERROR_NOT_FOUND = 1,
  ZORVEX_ERROR_NOT_REGULAR_FILE = 2,
  ZORVEX_ERROR_PERMISSION_DENIED = 3,
  ZORVEX_ERROR_EXTENSION = 4,
  ZORVEX_ERROR_NOT_MEDIA = 5,
  ZORVEX_ERROR_NO_DECODABLE_STREAM = 6,
  ZORVEX_ERROR_PICTURE_SIZE = 7,
  ZORVEX_ERROR_OUT_OF_MEMORY = 8,
  ZORVEX_ERROR_BUSY = 9,
  ZORVEX_ERROR_LISTENER_THREAD = 10,
  ZORVEX_ERROR_BAD_PATH = 11
};

enum { ZORVEX_STREAM_AUDIO = 1, ZORVEX_STREAM_SUBTITLE = 3 };
enum { ZORVEX_STREAM_PLAYS = 1, ZORVEX_STREAM_DEFAULT = 2 };
enum {
  ZORVEX_SUBTITLE_DEFAULT = 0,
  ZORVEX_SUBTITLE_NONE = 1,
  ZORVEX_SUBTITLE_TRACK = 2,
  ZORVEX_SUBTITLE_FILE = 3
};

/* The callback. sender is the instance; user is what zorvex_create got. Its
 * result is not read. */
typedef void (*zorvex_event_fn)(void* user, zorvex_instance* sender, int event, intptr_t p1,
                                intptr_t p2, intptr_t p3, intptr_t p4);

/* CreateInstanceParams, with the callback in the listener's place. Set size to
 * sizeof(zorvex_params) and zero what you do not set; a field beyond size
 * reads as 0. */
typedef struct zorvex_params {
  uint32_t size;
  const uint16_t* path;     /* UTF-16, zero-terminated; copied. Required */
  zorvex_event_fn on_event; /* may be NULL: no events */
  uint32_t decoder_threads; /* 0: the library chooses */
  int32_t audio_track;      /* 0 the default, k the k-th audio stream */
  int32_t subtitle_source;  /* ZORVEX_SUBTITLE_ */
  int32_t subtitle_track;   /* with ZORVEX_SUBTITLE_TRACK */
  const uint16_t* subtitle_path; /* with ZORVEX_SUBTITLE_FILE; UTF-16 */
  int32_t subtitle_outline; /* pixels, at most 16 */
  int32_t exact_seek;       /* non-zero: every seek lands exactly on its target */
  int32_t picture_details;  /* non-zero: 2049's p2 is a const zorvex_picture_details* */
  int32_t audio_sample_rate; /* 8000..192000: every unit at this rate (see IMediaFile.h) */
  int32_t state_events;     /* non-zero: events 2056 to 2060 */
  int32_t any_extension;    /* non-zero: any regular file is tried, FFmpeg's probe decides */
  int32_t hdr_passthrough;  /* 1: HDR pictures keep their values (no tone mapping) */
  int32_t subtitle_style;   /* 1: ASS/SSA with their own styles (libass); 0 the plain look */
  int32_t free_running;     /* non-zero: no clock, pictures and sound as fast as they decode;
                               see CreateInstanceParams::freeRunning in IMediaFile.h */
} zorvex_params;

typedef struct zorvex_picture_info {
  int32_t color_format; /* 2 = I420, the only format delivered */
  uint8_t* data;        /* Y plane (width x height), then U, then V */
  int32_t size;         /* width * height * 3 / 2 */
  int32_t width;
  int32_t height;
} zorvex_picture_info;

/* PictureDetails of IMediaFile.h: what a picture is. */
typedef struct zorvex_picture_details {
  uint32_t size;
  int32_t repeat;
  int64_t time_ms;
  int64_t index;
  int32_t frame_rate_num;
  int32_t frame_rate_den;
  int32_t color_matrix;
  int32_t color_range;
  int32_t color_primaries;
  int32_t color_transfer;
  int32_t sample_aspect_num;
  int32_t sample_aspect_den;
  int32_t display_aspect_num;
  int32_t display_aspect_den;
  int32_t rotation;
  int32_t reserved;
} zorvex_picture_details;

#pragma pack(push, 4)
typedef struct zorvex_file_info {
  int32_t width;
  int32_t height;
  char video_codec[32];
  char audio_codec[32];
  int64_t file_size;
} zorvex_file_info;

typedef struct zorvex_stream_entry {
  int32_t kind;
  int32_t index;
  int32_t flags;
  char codec[32];
  char language[16];
  char title[64];
} zorvex_stream_entry;

typedef struct zorvex_stream_list {
  uint32_t size; /* set by the host: sizeof(zorvex_stream_list) */
  int32_t count;
  int32_t total;
  zorvex_stream_entry entries[32];
} zorvex_stream_list;

typedef struct zorvex_error {
  uint32_t size;         /* set by the host: sizeof(zorvex_error) */
  int32_t code;          /* ZORVEX_ERROR_ */
  int32_t system_error;  /* errno, 0 when there is none */
  char message[116];     /* plain English, UTF-8, zero-terminated */
} zorvex_error;
#pragma pack(pop)

/* The loaded library's version, as ZORVEX_VERSION makes it. */
uint32_t zorvex_version(void);

/* NULL for a NULL params, a size that does not reach on_event, a NULL path,
 * or no memory. Nothing is opened until zorvex_open. */
zorvex_instance* zorvex_create(const zorvex_params* params, void* user);
/* Closes if open, waits for a callback in progress on another thread, frees.
 * NULL does nothing. No callback follows. */
void zorvex_destroy(zorvex_instance* instance);

int zorvex_open(zorvex_instance* instance);         /* 1 playing, 0 failed */
int zorvex_is_open(zorvex_instance* instance);      /* 1 or 0 */
void zorvex_close(zorvex_instance* instance);
void zorvex_pause(zorvex_instance* instance);
int zorvex_is_paused(zorvex_instance* instance);    /* 1 or 0 */
int zorvex_resume(zorvex_instance* instance);
int zorvex_is_audio_only(zorvex_instance* instance); /* 1 or 0 */
/* Whole seconds; the duration is the file's minus 1, -2 without an input. */
int zorvex_get_position(zorvex_instance* instance, int64_t* position, int64_t* duration);
int zorvex_set_pos(zorvex_instance* instance, int64_t seconds);
/* Milliseconds, as zorvex_get_position. */
int zorvex_get_position_ms(zorvex_instance* instance, int64_t* position, int64_t* duration);
int zorvex_set_pos_ms(zorvex_instance* instance, int64_t milliseconds);
/* The next 20 ms of signed 16-bit interleaved PCM into buffer (at least 7,680
 * bytes): its size in bytes (also in *bytes), or 0 when nothing is due. */
int zorvex_read_audio(zorvex_instance* instance, uint8_t* buffer, uint32_t* bytes,
                      uint32_t* sample_rate, uint32_t* channels);
void zorvex_flush_audio(zorvex_instance* instance);
int zorvex_query_file_info(zorvex_instance* instance, int* audio_only, zorvex_file_info* info);
/* Any command of IMediaFile::Control; pointers travel as (intptr_t). */
int zorvex_control(zorvex_instance* instance, int command, int64_t param1, int64_t param2);
/* The commands with pointers, typed. */
int zorvex_get_rotation(zorvex_instance* instance, int64_t* rotation);
int zorvex_list_streams(zorvex_instance* instance, zorvex_stream_list* list);
int zorvex_select_track(zorvex_instance* instance, int kind, int64_t track);
/* Why the last zorvex_open or zorvex_query_file_info failed. */
int zorvex_get_last_error(zorvex_instance* instance, zorvex_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ZORVEX_H */
