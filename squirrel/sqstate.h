// SQSharedState: the state shared by the root VM and every thread of one
// runtime: string table, registry, constant table, metamethod names, default
// delegates of the built-in types, host callbacks, the scratch buffer, the
// table of host-held references and the chain of every collectable object.
// Memory is reference counted; the cycle collector here runs only on request.
#pragma once

#include "sqobject.h"
#include "sqstring.h"

struct SQTable;

// References held by the host (sq_addref / sq_release), counted per value.
struct RefTable {
    struct RefNode {
        SQObjectPtr obj;
        SQUnsignedInteger refs;
        RefNode *next;
    };

    RefTable();
    ~RefTable();
    void AddRef(SQObject &obj);
    bool Release(SQObject &obj);
    SQUnsignedInteger GetRefCount(SQObject &obj);
    void Mark(SQCollectable **chain);
    void Finalize();

private:
    RefNode *Get(SQObject &obj, SQHash &mainpos, RefNode **prev, bool add);
    RefNode *Add(SQHash mainpos, SQObject &obj);
    void Resize(SQUnsignedInteger size);
    void AllocNodes(SQUnsignedInteger size);
    SQHash Slot(SQObject &obj) const;

    SQUnsignedInteger _numofslots = 0;
    SQUnsignedInteger _slotused = 0;
    RefNode *_nodes = nullptr;
    RefNode *_freelist = nullptr;
    RefNode **_buckets = nullptr;
};

#define _ss(vm) ((vm)->_sharedstate)

struct SQSharedState {
    SQSharedState();
    ~SQSharedState();
    void Init();

    SQChar *GetScratchPad(SQInteger size);
    SQInteger GetMetaMethodIdxByName(const SQObjectPtr &name);

    // Collector: marking moves every reachable object from the collector
    // chain to a temporary chain; what is left on the collector chain is
    // unreachable.
    static void MarkObject(SQObjectPtr &o, SQCollectable **chain);
    static void MoveToChain(SQCollectable *c, SQCollectable **chain);
    void RunMark(SQVM *vm, SQCollectable **tchain);
    SQInteger CollectGarbage(SQVM *vm);
    SQInteger ResurrectUnreachable(SQVM *vm);
    // Finalizes and releases every object of a chain; returns how many.
    static SQInteger FinalizeChain(SQCollectable *chain);

    static bool CompileTypemask(sqvector<SQInteger> &res, const SQChar *typemask);
    static SQObjectPtr CreateDefaultDelegate(SQSharedState *ss, const SQRegFunction *funcz);

    sqvector<SQObjectPtr> _metamethods;
    SQObjectPtr _metamethodsmap;
    sqvector<SQObjectPtr> _systemstrings;
    sqvector<SQObjectPtr> _types;
    SQStringTable *_stringtable = nullptr;
    RefTable _refs_table;
    SQObjectPtr _registry;
    SQObjectPtr _consts;
    SQObjectPtr _constructorstr;
    SQCollectable *_gc_chain = nullptr;
    SQObjectPtr _root_vm;

    SQObjectPtr _table_default_delegate;
    SQObjectPtr _array_default_delegate;
    SQObjectPtr _string_default_delegate;
    SQObjectPtr _number_default_delegate;
    SQObjectPtr _closure_default_delegate;
    SQObjectPtr _generator_default_delegate;
    SQObjectPtr _thread_default_delegate;
    SQObjectPtr _class_default_delegate;
    SQObjectPtr _instance_default_delegate;
    SQObjectPtr _weakref_default_delegate;

    // Names and native closures of the array methods the interpreter
    // shortcuts ("len", "append", "push").
    SQObjectPtr _array_len_str, _array_append_str, _array_push_str;
    SQObjectPtr _array_len_closure, _array_append_closure, _array_push_closure;

    SQCOMPILERERROR _compilererrorhandler = nullptr;
    SQPRINTFUNCTION _printfunc = nullptr;
    SQPRINTFUNCTION _errorfunc = nullptr;
    bool _debuginfo = false;
    bool _notifyallexceptions = false;
    SQUserPointer _foreignptr = nullptr;
    SQRELEASEHOOK _releasehook = nullptr;

private:
    SQChar *_scratchpad = nullptr;
    SQInteger _scratchpadsize = 0;

public:
    SQInteger ScratchPadSize() const { return _scratchpadsize; }
};

// Registration lists of the default delegates, one per type family. The
// base library fills them; each ends with an entry whose name is null.
extern const SQRegFunction sq_table_delegate_functions[];
extern const SQRegFunction sq_array_delegate_functions[];
extern const SQRegFunction sq_string_delegate_functions[];
extern const SQRegFunction sq_number_delegate_functions[];
extern const SQRegFunction sq_closure_delegate_functions[];
extern const SQRegFunction sq_generator_delegate_functions[];
extern const SQRegFunction sq_thread_delegate_functions[];
extern const SQRegFunction sq_class_delegate_functions[];
extern const SQRegFunction sq_instance_delegate_functions[];
extern const SQRegFunction sq_weakref_delegate_functions[];
