// Native streams and the script class `stream` they share: the abstract
// SQStream that blobs and files implement, the type tags of the three
// script classes, and the helpers the blob and io libraries use to declare
// their classes on top of `stream`.
#pragma once

#include <cstddef>

#include "squirrel.h"

// Type tags of the script classes; a method checks that `this` is an
// instance of a class carrying its tag (or derived from one that does).
#define SQSTD_STREAM_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000000)
#define SQSTD_FILE_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000001)
#define SQSTD_BLOB_TYPE_TAG ((SQUserPointer)(uintptr_t)0x80000002)

// Seek origins of SQStream::Seek.
#define SQ_SEEK_CUR 0
#define SQ_SEEK_END 1
#define SQ_SEEK_SET 2

// A byte stream owned by a script instance (its user pointer). Objects live
// in runtime memory: `new` yields null when memory runs out, and `delete`
// through a base pointer frees the block with the size of the real type.
struct SQStream {
    virtual ~SQStream() = default;
    // Bytes actually transferred; fewer than asked at the end or on error.
    virtual SQInteger Read(void *buffer, SQInteger size) = 0;
    virtual SQInteger Write(const void *buffer, SQInteger size) = 0;
    // 0 on success.
    virtual SQInteger Flush() = 0;
    // Position and length; negative when the stream cannot tell (a pipe).
    virtual SQInteger Tell() = 0;
    virtual SQInteger Len() = 0;
    // 0 on success, -1 when the origin or the resulting position is invalid.
    virtual SQInteger Seek(SQInteger offset, SQInteger origin) = 0;
    virtual bool IsValid() = 0;
    virtual bool EOS() = 0;

    static void *operator new(std::size_t size) noexcept;
    static void operator delete(void *p, std::size_t size) noexcept;
};

// Creates the `stream` class once per runtime (registry key "std_stream"
// and the root-table global `stream`), then a class derived from it with
// the given type tag and methods, stored in the registry under reg_name and
// in the table on top of the stack under name. The stack is left as found.
SQRESULT sqstd_declare_stream_class(HSQUIRRELVM v, const SQChar *reg_name, SQUserPointer typetag,
                                    const SQChar *name, const SQRegFunction *methods,
                                    const SQRegFunction *globals);

// Gives the instance at idx its native stream (taking ownership; the stream
// is deleted when this fails) and the release hook that deletes it with the
// instance. The instance's class must carry typetag (or derive from one
// that does), so that a stream of one kind never sits in an instance whose
// methods expect another. A stream the instance already had is deleted.
SQRESULT sqstd_stream_attach(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag, SQStream *stream);

// Pushes a new instance of the class stored in the registry under reg_name
// without running any constructor (script code may have replaced it) and
// gives it the stream. On failure pushes nothing, deletes the stream and
// returns a negative result.
SQRESULT sqstd_stream_push_instance(HSQUIRRELVM v, const SQChar *reg_name, SQUserPointer typetag,
                                    SQStream *stream);

// The release hook of stream instances.
SQInteger sqstd_stream_release_hook(SQUserPointer p, SQInteger size);

// Adds one native closure per record to the table or class on top of the
// stack (name, parameter check and type mask as given).
void sqstd_register_functions(HSQUIRRELVM v, const SQRegFunction *functions);
