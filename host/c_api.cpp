// SPDX-License-Identifier: LGPL-2.1-or-later
// The C interface of zorvex.h: each function forwards to the IMediaFile
// operation of the same name; the callback is reached through a listener
// object that the C handle is.
#include <cstddef>
#include <cstring>
#include <new>

#pragma GCC visibility push(default)
#include "zorvex/IMediaFile.h"
#include "zorvex/zorvex.h"
#pragma GCC visibility pop

// Gives C hosts a flat handle over one IMediaFile. zorvex_create copies the host's record, puts
// the handle in as the listener and creates the instance; events then come back through the
// handle's OnEvent to the host's function, with the host's user pointer. Records cross the
// boundary as raw memory or cast pointers, never converted, which is why the assertions below must
// hold. The handle must outlive the instance, so creation makes the handle first and destruction
// frees it last.
#define ZORVEX_EXPORT __attribute__((visibility("default")))

// The C records are the C++ ones, field for field.
#define ZORVEX_SAME_FIELD(c, cxx, cf, cxxf) \
  static_assert(offsetof(c, cf) == offsetof(cxx, cxxf), #c "." #cf)
// zorvex_create copies this record with memcpy, so a field added to only one side must stop the
// build rather than shift the fields after it.
static_assert(sizeof(zorvex_params) == sizeof(CreateInstanceParams));
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, path, path);
// The same slot holds a function pointer on the C side and an object pointer on the C++ side;
// zorvex_create replaces the value after copying.
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, on_event, listener);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, decoder_threads, decoderThreads);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, audio_track, audioTrack);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, subtitle_source, subtitleSource);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, subtitle_track, subtitleTrack);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, subtitle_path, subtitlePath);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, subtitle_outline, subtitleOutline);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, exact_seek, exactSeek);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, picture_details, pictureDetails);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, audio_sample_rate, audioSampleRate);
// Picture records reach the host as the bare addresses in p1 and p2, so the C host reads the C++
// object through its own declaration.
static_assert(sizeof(zorvex_picture_details) == sizeof(PictureDetails));
ZORVEX_SAME_FIELD(zorvex_picture_details, PictureDetails, time_ms, timeMs);
ZORVEX_SAME_FIELD(zorvex_picture_details, PictureDetails, rotation, rotation);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, state_events, stateEvents);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, any_extension, anyExtension);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, hdr_passthrough, hdrPassthrough);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, subtitle_style, subtitleStyle);
ZORVEX_SAME_FIELD(zorvex_params, CreateInstanceParams, free_running, freeRunning);
static_assert(sizeof(zorvex_picture_info) == sizeof(PictureInfo));
ZORVEX_SAME_FIELD(zorvex_picture_info, PictureInfo, data, data);
ZORVEX_SAME_FIELD(zorvex_picture_info, PictureInfo, height, height);
static_assert(sizeof(zorvex_file_info) == sizeof(FileInfo));
ZORVEX_SAME_FIELD(zorvex_file_info, FileInfo, audio_codec, audioCodec);
ZORVEX_SAME_FIELD(zorvex_file_info, FileInfo, file_size, fileSize);
static_assert(sizeof(zorvex_stream_entry) == sizeof(StreamEntry));
static_assert(sizeof(zorvex_stream_list) == sizeof(StreamList));
ZORVEX_SAME_FIELD(zorvex_stream_list, StreamList, entries, entries);
static_assert(sizeof(zorvex_error) == sizeof(ErrorInfo));
ZORVEX_SAME_FIELD(zorvex_error, ErrorInfo, system_error, systemError);
ZORVEX_SAME_FIELD(zorvex_error, ErrorInfo, message, message);
// Commands, error codes and events pass through as plain numbers. One or two values of each enum
// are compared here, so a new value still has to be kept equal by hand.
static_assert(int{ZORVEX_CONTROL_GET_LAST_ERROR} == int{kControlGetLastError});
static_assert(int{ZORVEX_ERROR_BAD_PATH} == int{kErrorBadPath});
static_assert(int{ZORVEX_EVENT_LOG} == int{kEventLog});
static_assert(int{ZORVEX_EVENT_RESUMED} == int{kEventResumed});

// The handle a C host holds. Lives from zorvex_create to the end of
// zorvex_destroy, which is as long as the library may call the listener.
struct zorvex_instance final : IMediaFileListener {
  // Set once CreateInstanceEx has returned; released through DestroyInstance, not delete.
  IMediaFile* file = nullptr;
  // May be null: events are then dropped, while the instance still has a listener, which
  // CreateInstanceEx requires.
  zorvex_event_fn onEvent = nullptr;
  void* user = nullptr;

  // The C++ sender is left out; the host gets its user pointer and this handle instead. The
  // callback has no return value to pass on, so the library gets 0.
  int OnEvent(IMediaFile*, int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) override {
    // Nothing of this object is touched after the call: the host may have
    // destroyed it inside.
    if (zorvex_event_fn fn = onEvent) fn(user, this, event, p1, p2, p3, p4);
    return 0;
  }
};

namespace {

// Control takes its arguments as integers, so the wrappers below send addresses this way.
intptr_t Pointer(const void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace

extern "C" {

// Returns null for a missing or too short record, a null path, failed allocation or a failed
// CreateInstanceEx. Otherwise the caller owns the handle and gives it back to zorvex_destroy.
ZORVEX_EXPORT zorvex_instance* zorvex_create(const zorvex_params* params, void* user) {
  // The size must cover everything up to and including on_event. With on_event at offset 16 and
  // 8-byte pointers, 23 is refused and 24 accepted.
  if (params == nullptr || params->size < offsetof(zorvex_params, on_event) + sizeof(void*)) {
    return nullptr;
  }
  CreateInstanceParams record{};
  // A shorter record leaves the later options at zero; a longer one is cut to the fields known
  // here.
  const size_t n = params->size < sizeof(record) ? params->size : sizeof(record);
  std::memcpy(static_cast<void*>(&record), params, n);  // the same layout; beyond n stays 0
  // The copy may end in the middle of a field. Passing n on lets ReadCreateInstanceParams drop
  // such a field, since it takes only those that n covers whole.
  record.size = static_cast<uint32_t>(n);
  if (record.path == nullptr) return nullptr;
  zorvex_instance* handle = new (std::nothrow) zorvex_instance;
  if (handle == nullptr) return nullptr;
  // Filled in before CreateInstanceEx, so that the handle is complete by the time the library can
  // call it.
  handle->onEvent = params->on_event;
  handle->user = user;
  // Overwrites the function address copied from on_event, which the library would otherwise use as
  // a listener object.
  record.listener = handle;
  handle->file = CreateInstanceEx(&record);
  if (handle->file == nullptr) {
    delete handle;
    return nullptr;
  }
  return handle;
}

// Null is ignored. The instance goes first because its teardown waits for a listener call running
// on another thread, and that call still uses the handle.
ZORVEX_EXPORT void zorvex_destroy(zorvex_instance* z) {
  if (z == nullptr) return;
  DestroyInstance(z->file);
  delete z;
}

// Here and in the functions below, z must be a live handle: it is used without a null check.
ZORVEX_EXPORT int zorvex_open(zorvex_instance* z) { return z->file->Open(); }
ZORVEX_EXPORT int zorvex_is_open(zorvex_instance* z) { return z->file->IsOpen() ? 1 : 0; }
ZORVEX_EXPORT void zorvex_close(zorvex_instance* z) { z->file->Close(); }
ZORVEX_EXPORT void zorvex_pause(zorvex_instance* z) { z->file->Pause(); }
ZORVEX_EXPORT int zorvex_is_paused(zorvex_instance* z) { return z->file->IsPaused() ? 1 : 0; }
ZORVEX_EXPORT int zorvex_resume(zorvex_instance* z) { return z->file->Resume(); }
ZORVEX_EXPORT int zorvex_is_audio_only(zorvex_instance* z) {
  return z->file->IsAudioOnly() ? 1 : 0;
}

ZORVEX_EXPORT int zorvex_get_position(zorvex_instance* z, int64_t* position, int64_t* duration) {
  return z->file->GetPosition(position, duration);
}

ZORVEX_EXPORT int zorvex_set_pos(zorvex_instance* z, int64_t seconds) {
  return z->file->SetPos(seconds);
}

ZORVEX_EXPORT int zorvex_get_position_ms(zorvex_instance* z, int64_t* position, int64_t* duration) {
  return z->file->GetPositionEx(position, duration);
}

ZORVEX_EXPORT int zorvex_set_pos_ms(zorvex_instance* z, int64_t milliseconds) {
  return z->file->SetPosEx(milliseconds);
}

// The last two arguments of ReadAudio are reserved and are passed as 0.
ZORVEX_EXPORT int zorvex_read_audio(zorvex_instance* z, uint8_t* buffer, uint32_t* bytes,
                                    uint32_t* sampleRate, uint32_t* channels) {
  return z->file->ReadAudio(buffer, bytes, sampleRate, channels, 0, 0);
}

ZORVEX_EXPORT void zorvex_flush_audio(zorvex_instance* z) { z->file->FlushAudio(); }

ZORVEX_EXPORT int zorvex_query_file_info(zorvex_instance* z, int* audioOnly,
                                         zorvex_file_info* info) {
  // The cast relies on the size and offset assertions above; the leading 0 is an argument the
  // interface ignores.
  return z->file->QueryFileInfo(0, audioOnly, reinterpret_cast<FileInfo*>(info));
}

ZORVEX_EXPORT int zorvex_control(zorvex_instance* z, int command, int64_t param1, int64_t param2) {
  return z->file->Control(command, param1, param2);
}

ZORVEX_EXPORT int zorvex_get_rotation(zorvex_instance* z, int64_t* rotation) {
  return z->file->Control(kControlGetRotation, Pointer(rotation), 0);
}

ZORVEX_EXPORT int zorvex_list_streams(zorvex_instance* z, zorvex_stream_list* list) {
  return z->file->Control(kControlListStreams, Pointer(list), 0);
}

// Unlike the neighbouring wrappers, both parameters carry plain values: the kind first, then the
// track.
ZORVEX_EXPORT int zorvex_select_track(zorvex_instance* z, int kind, int64_t track) {
  return z->file->Control(kControlSelectTrack, kind, track);
}

ZORVEX_EXPORT int zorvex_get_last_error(zorvex_instance* z, zorvex_error* error) {
  return z->file->Control(kControlGetLastError, Pointer(error), 0);
}

}  // extern "C"
