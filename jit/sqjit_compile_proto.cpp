// The function compiler's entry: the preconditions a whole function must
// meet, then one pass of the code generator (sqjit_compiler.h) over all of
// its instructions.
#include <memory>

#include "sqjit_compiler.h"
#include "sqjit_diag.h"

using sqjit_codegen::Compiler;

bool sqjit_backend_compile_proto(SQFunctionProto *proto, SQObjectPtr *base, SQClosure *closure,
                                 SQJitNative *native)
{
    if (!proto || !base || !native || proto->parameter_count < 1 || proto->has_varargs ||
        proto->default_param_count != 0 || proto->is_generator || proto->stack_size < 1 ||
        proto->stack_size > 255 || proto->parameter_count > proto->stack_size ||
        proto->instruction_count < 1 || proto->instruction_count > sqjit_codegen::kMaxInstructions)
        return false;
    // The compiler's bookkeeping and its 8 KB buffer live on the heap for
    // the duration of one compilation.
    try {
        auto c = std::make_unique<Compiler>(proto, base, closure);
        if (c->compile_function(native))
            return true;
        sqjit_diag_record_reject(proto, c->reject_ip, c->reject_reason);
        return false;
    } catch (const std::bad_alloc &) {
        return false; // out of memory: the function stays interpreted
    }
}
