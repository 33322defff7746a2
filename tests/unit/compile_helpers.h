// Helpers of the compiler tests: compiling a source held in memory, the
// compile error it reported (message, line, column), instruction listings
// through the disassembler, and counts of the live objects of a runtime for
// leak checks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqcompiler.h"
#include "sqdisasm.h"
#include "sqfuncproto.h"
#include "sqstate.h"
#include "sqvm.h"

struct CompileOutcome {
    bool ok = false;
    SQObjectPtr proto;
    std::string error;  // message given to the compile-error handler
    std::string source; // source name given to it
    SQInteger line = -1;
    SQInteger column = -1;
    bool handler_called = false;

    const SQFunctionProto *fn() const { return _funcproto(proto); }
};

namespace compile_helpers
{

struct Reader {
    const std::string *text;
    size_t pos;
};

inline SQInteger read_byte(SQUserPointer up)
{
    auto *r = static_cast<Reader *>(up);
    if (r->pos >= r->text->size())
        return 0;
    return (unsigned char)(*r->text)[r->pos++];
}

inline CompileOutcome *&current()
{
    static CompileOutcome *outcome = nullptr;
    return outcome;
}

inline void handler(HSQUIRRELVM, const SQChar *desc, const SQChar *source, SQInteger line,
                    SQInteger column)
{
    CompileOutcome *o = current();
    if (!o)
        return;
    o->handler_called = true;
    o->error = desc;
    o->source = source;
    o->line = line;
    o->column = column;
}

} // namespace compile_helpers

// Compiles `text` with the compile-error handler installed.
inline CompileOutcome compile_source(HSQUIRRELVM v, const std::string &text, bool lineinfo = false,
                                     const char *name = "test.nut")
{
    CompileOutcome outcome;
    compile_helpers::Reader reader{&text, 0};
    _ss(v)->_compilererrorhandler = compile_helpers::handler;
    compile_helpers::current() = &outcome;
    outcome.ok =
        Compile(v, compile_helpers::read_byte, &reader, name, outcome.proto, true, lineinfo);
    compile_helpers::current() = nullptr;
    return outcome;
}

// One line per instruction, without the index.
inline std::vector<std::string> listing(const SQFunctionProto *f)
{
    std::vector<std::string> lines;
    for (SQInteger i = 0; i < f->instruction_count; i++)
        lines.push_back(sq_disassemble_instruction(f, i));
    return lines;
}

// Opcode names only.
inline std::vector<std::string> opcodes(const SQFunctionProto *f)
{
    std::vector<std::string> names;
    for (SQInteger i = 0; i < f->instruction_count; i++)
        names.push_back(sq_opcode_names[f->instructions[i].op]);
    return names;
}

inline const SQFunctionProto *nested(const SQFunctionProto *f, SQInteger i)
{
    return _funcproto(f->functions[i]);
}

inline SQInteger count_ops(const SQFunctionProto *f, SQOpcode op)
{
    SQInteger n = 0;
    for (SQInteger i = 0; i < f->instruction_count; i++)
        n += f->instructions[i].op == op;
    return n;
}

// Objects alive in a runtime: collectables on the shared state's chain and
// interned strings. A failed compilation must leave both unchanged.
struct LiveObjects {
    SQInteger collectables = 0;
    SQInteger strings = 0;
    bool operator==(const LiveObjects &o) const
    {
        return collectables == o.collectables && strings == o.strings;
    }
};

inline LiveObjects live_objects(HSQUIRRELVM v)
{
    LiveObjects live;
    for (SQCollectable *c = _ss(v)->_gc_chain; c; c = c->_next)
        live.collectables++;
    live.strings = (SQInteger)_ss(v)->_stringtable->_slotused;
    return live;
}

inline std::ostream &operator<<(std::ostream &os, const LiveObjects &l)
{
    return os << "{collectables " << l.collectables << ", strings " << l.strings << "}";
}

// A runtime per test, closed at the end.
class CompilerTest : public ::testing::Test
{
  protected:
    void SetUp() override { v = sq_open(1024); }
    void TearDown() override
    {
        last = CompileOutcome(); // its prototype must go before the runtime
        sq_close(v);
    }

    // The unit's prototype, or null (with a test failure) when the source
    // does not compile. The prototype stays alive in `last`.
    const SQFunctionProto *compile_fn(const std::string &text, bool lineinfo = false)
    {
        last = compile_source(v, text, lineinfo);
        if (!last.ok) {
            ADD_FAILURE() << "source: " << text << "\nerror: " << last.error << " at " << last.line
                          << ":" << last.column;
            return nullptr;
        }
        return last.fn();
    }

    // The error of a source that must not compile.
    CompileOutcome compile_error(const std::string &text)
    {
        CompileOutcome o = compile_source(v, text);
        EXPECT_FALSE(o.ok) << "source compiled: " << text;
        return o;
    }

    HSQUIRRELVM v = nullptr;
    CompileOutcome last;
};
