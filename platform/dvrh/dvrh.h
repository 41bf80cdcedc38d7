// The universal provider: libdvrh610.so, loaded at run time with
// dlopen("libdvrh610.so", RTLD_NOW) and bound with dlsym by name (on
// Windows dvrh610.dll, with LoadLibraryA and GetProcAddress); nothing links
// against it. It follows the log files that a metafile describes
// (README.md in this folder) and reports, on threads of its own, one record
// per log line and the coming and going of each file.
//
// The calls, in the order a client makes them:
//   DVRH_StartCommonProvider(&handle, DVRH_MODE_CALLBACKS)
//   DVRH_RegisterStatusCallback(handle, status)
//   DVRH_RegisterDataCallback(handle, data)
//   DVRH_LoadMetafile(handle, text)       once per metafile
//   DVRH_StopCommonProvider(handle)       stops and joins every thread
// Every call returns DVRH_OK (0) or one of the DVRH_E_* codes and is safe from
// any thread. Callbacks may be registered again at any time; a record or
// status that finds no callback registered is dropped.
//
// Callbacks run on the provider's threads, one thread per loaded metafile,
// never while the provider holds a lock of its own, and never after
// DVRH_StopCommonProvider has returned (unless it was called from inside a
// callback, when that thread ends as soon as the callback returns). Every
// text passed to a callback belongs to the provider and is valid only for
// the call. The library also stops its threads by itself when the process
// ends or the library is unloaded (on Windows the system ends them with the
// process; the library is not to be unloaded while a provider runs).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32
#define DVRH_API __declspec(dllexport)
#else
#define DVRH_API __attribute__((visibility("default")))
#endif

// Results of every call.
enum {
    DVRH_OK = 0,
    DVRH_E_HANDLE = 1,    // no running provider has this handle
    DVRH_E_ARGUMENT = 2,  // a null pointer, or a mode other than DVRH_MODE_CALLBACKS
    DVRH_E_METAFILE = 3,  // the metafile is malformed, or names a table already loaded; the reason is traced
    DVRH_E_THREAD = 4,    // a thread could not be started
};

// The one start mode: records and status are delivered through callbacks.
enum { DVRH_MODE_CALLBACKS = 2 };

// Values of a status report.
enum { DVRH_SOURCE_OFFLINE = 0, DVRH_SOURCE_ONLINE = 1 };

// A provider; 0 is never a valid handle.
typedef uint32_t DVRH_Handle;

// One attribute of a record.
typedef struct {
    const char* name;
    const char* value;
} DVRH_Pair;

// context names the provider ("dvrh610 provider <handle>"); table is the
// metafile's table name; source is the file's path as the pattern matched it;
// status is DVRH_SOURCE_OFFLINE or DVRH_SOURCE_ONLINE. The result is ignored.
typedef int32_t (*DVRH_StatusCallback)(const char* context, const char* table, const char* source, int32_t status);
// One record: count pairs, every record of a table with the same names in the
// same order. description is the table's description.
typedef int32_t (*DVRH_DataCallback)(const char* context, const char* table, const char* source,
                                     const char* description, const DVRH_Pair* pairs, int32_t count);

// Starts a provider and stores its handle in *handle. The provider's trace
// file is read from DVRH_TRACE now (unset: standard error).
DVRH_API int32_t DVRH_StartCommonProvider(DVRH_Handle* handle, int32_t mode);
// Stops the provider: no callback runs once this returns; the handle is gone.
DVRH_API int32_t DVRH_StopCommonProvider(DVRH_Handle handle);
// Registers (or, with null, removes) the callback for status reports.
DVRH_API int32_t DVRH_RegisterStatusCallback(DVRH_Handle handle, DVRH_StatusCallback callback);
// Registers (or, with null, removes) the callback for records.
DVRH_API int32_t DVRH_RegisterDataCallback(DVRH_Handle handle, DVRH_DataCallback callback);
// Reads the metafile (the text is copied) and starts following its files on
// a thread of its own. The files' starting points are fixed before this
// returns: a line appended afterwards is always delivered.
DVRH_API int32_t DVRH_LoadMetafile(DVRH_Handle handle, const char* metafile);

// The entry points as dlsym (GetProcAddress) returns them.
typedef int32_t (*DVRH_StartCommonProviderFunc)(DVRH_Handle* handle, int32_t mode);
typedef int32_t (*DVRH_StopCommonProviderFunc)(DVRH_Handle handle);
typedef int32_t (*DVRH_RegisterStatusCallbackFunc)(DVRH_Handle handle, DVRH_StatusCallback callback);
typedef int32_t (*DVRH_RegisterDataCallbackFunc)(DVRH_Handle handle, DVRH_DataCallback callback);
typedef int32_t (*DVRH_LoadMetafileFunc)(DVRH_Handle handle, const char* metafile);

#ifdef __cplusplus
}
#endif
