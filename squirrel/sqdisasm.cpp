// The disassembler: prototype header, tables and one line per instruction,
// then the nested prototypes, each labelled with its path ("f/0/1": nested
// function 1 of nested function 0 of the listed one).
#include "sqdisasm.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "sqstring.h"

namespace
{

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a 256-byte buffer, so a piece longer than 255 characters is cut short by vsnprintf.
// The format attribute on the declaration above lets the compiler check each call's arguments
// against its format string.
void appendf(std::string &out, const char *format, ...)
{
    char buffer[256];
    va_list vl;
    va_start(vl, format);
    std::vsnprintf(buffer, sizeof(buffer), format, vl);
    va_end(vl);
    out += buffer;
}

// Writes a string as a quoted literal over its full _len, so zero bytes are printed too. Quotes
// and backslashes get a backslash and a newline becomes \n. Other bytes below 0x20 or at 0x7F and
// above become uppercase \xHH; a byte 0xC3 prints as \xC3.
void append_string(std::string &out, const SQObject &s)
{
    out += '"';
    const SQString *str = _string(s);
    for (SQInteger i = 0; i < str->_len; i++) {
        unsigned char c = (unsigned char)str->_val[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            appendf(out, "\\x%02X", c);
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

// Floats print with nine significant digits and an " f" suffix, which is enough to read the
// single-precision value back exactly. Types other than null, integer, float, bool and string
// print only their type name in angle brackets.
void append_value(std::string &out, const SQObject &v)
{
    switch (type(v)) {
    case SQT_NULL: out += "null"; break;
    case SQT_INTEGER: appendf(out, "%" PRId64, _integer(v)); break;
    case SQT_FLOAT: appendf(out, "%.9g f", (double)_float(v)); break;
    case SQT_BOOL: out += _integer(v) ? "true" : "false"; break;
    case SQT_STRING: append_string(out, v); break;
    default: appendf(out, "<%s>", GetTypeName(v)); break;
    }
}

void append_literal(std::string &out, const SQFunctionProto *f, SQInteger index)
{
    // An index outside the literal table prints a marker instead of reading past the array, so a
    // listing of an inconsistent prototype still completes.
    if (index < 0 || index >= f->literal_count) {
        appendf(out, "<bad literal %" PRId64 ">", index);
        return;
    }
    append_value(out, f->literals[index]);
}

// Reads operand B's 32 bits as a float, the way the LOAD_FLOAT and float-append immediates are
// stored.
float float_bits(SQInt32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

const char *compare_name(unsigned char d)
{
    // A sub-code outside the known set prints "?" rather than failing.
    switch (d) {
    case SQCMP_GREATER: return ">";
    case SQCMP_GREATER_EQUAL: return ">=";
    case SQCMP_LESS: return "<";
    case SQCMP_LESS_EQUAL: return "<=";
    case SQCMP_THREE_WAY: return "<=>";
    default: return "?";
    }
}

const char *bitwise_name(unsigned char d)
{
    switch (d) {
    case SQBW_AND: return "&";
    case SQBW_OR: return "|";
    case SQBW_XOR: return "^";
    case SQBW_SHIFT_LEFT: return "<<";
    case SQBW_SHIFT_RIGHT: return ">>";
    case SQBW_USHIFT_RIGHT: return ">>>";
    default: return "?";
    }
}

// Prints A, C and D as unsigned bytes and B as a signed 32-bit value. C and D come from _arg2 and
// _arg3.
void append_instruction(std::string &out, const SQFunctionProto *f, SQInteger index)
{
    const SQInstruction &i = f->instructions[index];
    // Opcode values above SQOP_LAST have no entry in sq_opcode_names, so they print as their
    // number.
    if (i.op <= SQOP_LAST)
        out += sq_opcode_names[i.op];
    else
        appendf(out, "<op %u>", (unsigned)i.op);
    appendf(out, " A=%u B=%" PRId32 " C=%u D=%u", (unsigned)i._arg0, i._arg1, (unsigned)i._arg2,
            (unsigned)i._arg3);
    // Relative jumps count from the instruction after this one, because the interpreter has
    // advanced ip before adding B. A JUMP at index 10 with B=-5 therefore shows "-> 6".
    SQInteger next = index + 1;
    switch (i.op) {
    case SQOP_LINE: appendf(out, " ; line %" PRId32, i._arg1); break;
    case SQOP_LOAD_LITERAL:
    case SQOP_PREPARE_CALL_LITERAL:
    case SQOP_GET_LITERAL:
        out += " ; ";
        append_literal(out, f, i._arg1);
        break;
    case SQOP_LOAD_LITERAL2:
        out += " ; ";
        append_literal(out, f, i._arg1);
        out += ", ";
        append_literal(out, f, i._arg3);
        break;
    case SQOP_LOAD_FLOAT: appendf(out, " ; %.9g f", (double)float_bits(i._arg1)); break;
    case SQOP_EQUAL:
    case SQOP_NOT_EQUAL:
        // A nonzero D means B indexes the literal table, not a register.
        if (i._arg3 != 0) {
            out += " ; ";
            append_literal(out, f, i._arg1);
        }
        break;
    case SQOP_APPEND_ARRAY:
        // C selects what B holds: a literal index, an integer, float bits or a bool. The stack
        // kind adds no note.
        switch (i._arg2) {
        case SQAPPEND_LITERAL:
            out += " ; ";
            append_literal(out, f, i._arg1);
            break;
        case SQAPPEND_INT: appendf(out, " ; int %" PRId32, i._arg1); break;
        case SQAPPEND_FLOAT: appendf(out, " ; %.9g f", (double)float_bits(i._arg1)); break;
        case SQAPPEND_BOOL: out += i._arg1 ? " ; true" : " ; false"; break;
        default: break;
        }
        break;
    case SQOP_COMPARE: appendf(out, " ; %s", compare_name(i._arg3)); break;
    case SQOP_COMPARE_JUMP:
        appendf(out, " ; %s -> %" PRId64, compare_name(i._arg3), next + i._arg1);
        break;
    case SQOP_BITWISE: appendf(out, " ; %s", bitwise_name(i._arg3)); break;
    case SQOP_JUMP:
    case SQOP_JUMP_IF_FALSE:
    case SQOP_AND:
    case SQOP_OR:
    case SQOP_FOREACH:
    case SQOP_PUSH_TRAP: appendf(out, " ; -> %" PRId64, next + i._arg1); break;
    // POST_FOREACH counts from its own index instead of the next one, which matches the
    // interpreter's B - 1 offset.
    case SQOP_POST_FOREACH: appendf(out, " ; -> %" PRId64, index + i._arg1); break;
    case SQOP_CLOSURE: appendf(out, " ; function %" PRId32, i._arg1); break;
    case SQOP_COMPOUND_ARITH:
        // B packs two registers: the object's in the high 16 bits and the value's in the low 16. D
        // is the operator character. For example, B=0x00030005 with D='+' shows "object 3 value 5
        // op +".
        appendf(out, " ; object %" PRId32 " value %" PRId32 " op %c", i._arg1 >> 16,
                i._arg1 & 0xFFFF, (char)i._arg3);
        break;
    default: break;
    }
}

// Prints the header line, then the parameter, default-register, outer, local and line tables, then
// every instruction. Each nested prototype follows, listed recursively with its index appended to
// the path.
void disassemble(const SQFunctionProto *f, const std::string &path, std::string &out)
{
    out += "function ";
    out += path;
    if (type(f->name) == SQT_STRING) {
        out += " ";
        append_value(out, f->name);
    }
    appendf(out, " params %" PRId64 " stack %" PRId64, f->parameter_count, f->stack_size);
    if (f->has_varargs)
        out += " varargs";
    if (f->is_generator)
        out += " generator";
    if (type(f->source_name) == SQT_STRING) {
        out += " source ";
        append_value(out, f->source_name);
    }
    out += "\n";
    if (f->parameter_count) {
        out += "  parameters:";
        for (SQInteger k = 0; k < f->parameter_count; k++) {
            out += " ";
            append_value(out, f->parameters[k]);
        }
        out += "\n";
    }
    if (f->default_param_count) {
        out += "  default registers:";
        for (SQInteger k = 0; k < f->default_param_count; k++)
            appendf(out, " %" PRId64, f->default_params[k]);
        out += "\n";
    }
    for (SQInteger k = 0; k < f->outer_count; k++) {
        const SQOuterVar &o = f->outers[k];
        appendf(out, "  outer %" PRId64 " ", k);
        append_value(out, o.name);
        // A local outer takes its value from a register of the enclosing function; any other kind
        // names one of the enclosing function's own outers.
        out += o.kind == SQOUTER_LOCAL ? " from register " : " from outer ";
        append_value(out, o.source);
        out += "\n";
    }
    for (SQInteger k = 0; k < f->local_var_count; k++) {
        const SQLocalVarInfo &lv = f->local_vars[k];
        out += "  local ";
        append_value(out, lv.name);
        appendf(out, " register %" PRIu64 " live %" PRIu64 "..%" PRIu64 "\n", lv.slot, lv.first_op,
                lv.last_op);
    }
    if (f->line_count) {
        out += "  lines:";
        for (SQInteger k = 0; k < f->line_count; k++)
            appendf(out, " %" PRId64 "@%" PRId64, f->lines[k].line, f->lines[k].first_op);
        out += "\n";
    }
    for (SQInteger k = 0; k < f->instruction_count; k++) {
        appendf(out, "  %4" PRId64 "  ", k);
        append_instruction(out, f, k);
        out += "\n";
    }
    for (SQInteger k = 0; k < f->function_count; k++) {
        const SQObject &nested = f->functions[k];
        std::string sub = path + "/" + std::to_string(k);
        if (type(nested) == SQT_FUNCPROTO)
            disassemble(_funcproto(nested), sub, out);
        else
            out += "function " + sub + " <missing>\n";
    }
}

} // namespace

std::string sq_disassemble(const SQFunctionProto *proto)
{
    std::string out;
    // The top-level prototype is labelled "f", so nested paths read "f/0", "f/0/1" and so on.
    disassemble(proto, "f", out);
    return out;
}

std::string sq_disassemble_instruction(const SQFunctionProto *proto, SQInteger index)
{
    std::string out;
    // An index outside the instruction array yields an empty string.
    if (index >= 0 && index < proto->instruction_count)
        append_instruction(out, proto, index);
    return out;
}

void sq_disassemble_print(const SQFunctionProto *proto, FILE *out)
{
    std::string text = sq_disassemble(proto);
    // Writes the listing's bytes unchanged; every line already ends in a newline.
    std::fwrite(text.data(), 1, text.size(), out);
}
