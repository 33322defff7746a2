// The two host callbacks a VM drives while running code: the error handler,
// which sees raised errors before frames are unwound, and the debug hook,
// which sees calls ('c'), returns ('r') and line instructions ('l').
#include "sqstate.h"
#include "sqvm.h"

void SQVM::CallErrorHandler(const SQObjectPtr &error)
{
    if (type(_errorhandler) == SQT_NULL)
        return;
    // Hold both: the handler may replace itself or the error.
    SQObjectPtr handler = _errorhandler;
    SQObjectPtr err = error;
    // The handler must be able to run even when the error is a stack
    // overflow: it gets headroom beyond the limit while it runs.
    SQInteger savedlimit = _stacklimit;
    if (_top + SQ_ERROR_HANDLER_HEADROOM > _stacklimit)
        _stacklimit = _top + SQ_ERROR_HANDLER_HEADROOM;
    if (ReserveStack(2)) {
        Push(_roottable);
        Push(err);
        SQObjectPtr out;
        Call(handler, 2, _top - 2, out, SQFalse);
        Pop(2);
    }
    _stacklimit = savedlimit;
}

void SQVM::CallDebugHook(SQInteger event, SQInteger forcedline)
{
    SQFunctionProto *func = nullptr;
    if (ci && type(ci->_closure) == SQT_CLOSURE)
        func = _closure(ci->_closure)->_function;
    SQInteger line = forcedline;
    if (line == 0 && func && ci->_ip)
        line = func->GetLine(ci->_ip);

    // The hook does not see its own calls.
    _debughook = false;
    if (_debughook_native) {
        const SQChar *src = nullptr, *fname = nullptr;
        if (func && type(func->source_name) == SQT_STRING)
            src = _stringval(func->source_name);
        if (func && type(func->name) == SQT_STRING)
            fname = _stringval(func->name);
        _debughook_native(this, event, src, line, fname);
    } else if (type(_debughook_closure) != SQT_NULL && ReserveStack(5)) {
        SQObjectPtr hook = _debughook_closure;
        SQObjectPtr src, fname;
        if (func) {
            src = func->source_name;
            fname = func->name;
        }
        Push(_roottable);
        Push(SQObjectPtr(event));
        Push(src);
        Push(SQObjectPtr(line));
        Push(fname);
        SQObjectPtr out;
        Call(hook, 5, _top - 5, out, SQFalse);
        Pop(5);
    }
    // The hook may have removed or replaced itself.
    _debughook = _debughook_native != nullptr || type(_debughook_closure) != SQT_NULL;
}
