// Compiled closure streams (.cnut): the closure-level writer and reader. The
// prototype-level routines are SQFunctionProto::Save and ::Load; a loaded
// prototype tree is checked by sq_verify_proto (sqverify.h) before anything
// can run it. The embedding API writes and checks the 2-byte bytecode tag in
// front of the stream and calls these two functions for the rest.
#pragma once

#include "squirrel.h"

struct SQObjectPtr;

// The 2-byte tag that precedes a closure stream in files and API streams
// (bytes FA FA). It is not written by sq_save_closure.
constexpr unsigned short SQ_BYTECODE_STREAM_TAG = 0xFAFA;

// Writes the head tag, the character/integer/float sizes, the closure's
// prototype tree and the tail tag. Refuses a closure whose prototype captures
// outers ("a closure with free variables bound cannot be serialized"). On
// failure the VM's last error holds the reason and false is returned.
bool sq_save_closure(SQVM *v, SQClosure *closure, SQUserPointer up, SQWRITEFUNC write);

// Reads what sq_save_closure writes, verifies the loaded bytecode and stores
// in `ret` a new closure over it whose root is the VM's current root table
// (held weakly), with no environment and no outers. On failure `ret` is left
// unchanged, nothing loaded survives, the VM's last error holds the reason
// and false is returned.
bool sq_load_closure(SQVM *v, SQUserPointer up, SQREADFUNC read, SQObjectPtr &ret);
