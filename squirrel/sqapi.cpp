// The embedding API: the functions through which native code creates and
// drives runtimes.
#include "sqstate.h"
#include "sqvm.h"

HSQUIRRELVM sq_open(SQInteger initialstacksize)
{
    auto *ss = static_cast<SQSharedState *>(sq_vm_malloc(sizeof(SQSharedState)));
    new (ss) SQSharedState();
    ss->Init();
    auto *v = static_cast<SQVM *>(sq_vm_malloc(sizeof(SQVM)));
    new (v) SQVM(ss);
    ss->_root_vm = v;
    if (!v->Init(nullptr, initialstacksize)) {
        ss->~SQSharedState();
        sq_vm_free(ss, sizeof(SQSharedState));
        return nullptr;
    }
    return v;
}

void sq_close(HSQUIRRELVM v)
{
    SQSharedState *ss = _ss(v);
    _thread(ss->_root_vm)->Finalize();
    ss->~SQSharedState();
    sq_vm_free(ss, sizeof(SQSharedState));
}

SQInteger sq_collectgarbage(HSQUIRRELVM v)
{
    return _ss(v)->CollectGarbage(v);
}

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v)
{
    _ss(v)->ResurrectUnreachable(v);
    return SQ_OK;
}
