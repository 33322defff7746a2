// The bytecode: the 8-byte instruction record, the opcode numbering and the
// sub-codes carried in operands. The same encoding is stored in compiled
// closure streams, so the numbering and the layout are a file format.
#pragma once

#include <cstddef>

#include "squirrel.h"

enum SQOpcode : unsigned char {
    SQOP_LINE = 0,
    SQOP_LOAD_LITERAL = 1,
    SQOP_LOAD_INT = 2,
    SQOP_LOAD_FLOAT = 3,
    SQOP_LOAD_LITERAL2 = 4,
    SQOP_TAIL_CALL = 5,
    SQOP_CALL = 6,
    SQOP_PREPARE_CALL = 7,
    SQOP_PREPARE_CALL_LITERAL = 8,
    SQOP_GET_LITERAL = 9,
    SQOP_MOVE = 10,
    SQOP_NEW_SLOT = 11,
    SQOP_DELETE_SLOT = 12,
    SQOP_SET = 13,
    SQOP_GET = 14,
    SQOP_EQUAL = 15,
    SQOP_NOT_EQUAL = 16,
    SQOP_ADD = 17,
    SQOP_SUB = 18,
    SQOP_MUL = 19,
    SQOP_DIV = 20,
    SQOP_MOD = 21,
    SQOP_BITWISE = 22,
    SQOP_RETURN = 23,
    SQOP_LOAD_NULLS = 24,
    SQOP_LOAD_ROOT = 25,
    SQOP_LOAD_BOOL = 26,
    SQOP_MOVE2 = 27,
    SQOP_JUMP = 28,
    SQOP_COMPARE_JUMP = 29,
    SQOP_JUMP_IF_FALSE = 30,
    SQOP_SET_OUTER = 31,
    SQOP_GET_OUTER = 32,
    SQOP_NEW_OBJECT = 33,
    SQOP_APPEND_ARRAY = 34,
    SQOP_COMPOUND_ARITH = 35,
    SQOP_INCREMENT = 36,
    SQOP_INCREMENT_LOCAL = 37,
    SQOP_POST_INCREMENT = 38,
    SQOP_POST_INCREMENT_LOCAL = 39,
    SQOP_COMPARE = 40,
    SQOP_EXISTS = 41,
    SQOP_INSTANCEOF = 42,
    SQOP_AND = 43,
    SQOP_OR = 44,
    SQOP_NEGATE = 45,
    SQOP_NOT = 46,
    SQOP_BITWISE_NOT = 47,
    SQOP_CLOSURE = 48,
    SQOP_YIELD = 49,
    SQOP_RESUME = 50,
    SQOP_FOREACH = 51,
    SQOP_POST_FOREACH = 52,
    SQOP_CLONE = 53,
    SQOP_TYPEOF = 54,
    SQOP_PUSH_TRAP = 55,
    SQOP_POP_TRAP = 56,
    SQOP_THROW = 57,
    SQOP_NEW_SLOT_ATTRIBUTES = 58,
    SQOP_GET_BASE = 59,
    SQOP_CLOSE_OUTERS = 60,
};

constexpr int SQOP_LAST = SQOP_CLOSE_OUTERS;

// Names of the opcodes, indexed by number (disassembler, diagnostics).
extern const char *const sq_opcode_names[SQOP_LAST + 1];

// Compare sub-codes (D of SQOP_COMPARE and SQOP_COMPARE_JUMP); 1 is unused.
enum SQCmpOp : unsigned char {
    SQCMP_GREATER = 0,
    SQCMP_GREATER_EQUAL = 2,
    SQCMP_LESS = 3,
    SQCMP_LESS_EQUAL = 4,
    SQCMP_THREE_WAY = 5,
};

// Bitwise sub-codes (D of SQOP_BITWISE); 1 is unused.
enum SQBitwiseOp : unsigned char {
    SQBW_AND = 0,
    SQBW_OR = 2,
    SQBW_XOR = 3,
    SQBW_SHIFT_LEFT = 4,
    SQBW_SHIFT_RIGHT = 5,
    SQBW_USHIFT_RIGHT = 6,
};

// Object kinds (D of SQOP_NEW_OBJECT).
enum SQNewObjectKind : unsigned char {
    SQNEWOBJ_TABLE = 0,
    SQNEWOBJ_ARRAY = 1,
    SQNEWOBJ_CLASS = 2,
};

// Append kinds (C of SQOP_APPEND_ARRAY).
enum SQAppendKind : unsigned char {
    SQAPPEND_STACK = 0,
    SQAPPEND_LITERAL = 1,
    SQAPPEND_INT = 2,
    SQAPPEND_FLOAT = 3,
    SQAPPEND_BOOL = 4,
};

// Kinds of captured variables (SQOuterVar).
enum SQOuterType : unsigned char {
    SQOUTER_LOCAL = 0,
    SQOUTER_OUTER = 1,
};

// The register operand meaning "none" (no target, environment, value, ...).
constexpr unsigned char SQ_NO_REGISTER = 255;

struct SQInstruction {
    SQInstruction() = default;
    SQInstruction(SQOpcode o, SQInteger a = 0, SQInteger b = 0, SQInteger c = 0, SQInteger d = 0)
        : _arg1((SQInt32)b), op((unsigned char)o), _arg0((unsigned char)a),
          _arg2((unsigned char)c), _arg3((unsigned char)d)
    {
    }

    SQInt32 _arg1 = 0;          // B: literal index, immediate, jump offset, register, count
    unsigned char op = 0;       // opcode
    unsigned char _arg0 = 0;    // A: as a rule the target register
    unsigned char _arg2 = 0;    // C
    unsigned char _arg3 = 0;    // D
};

static_assert(sizeof(SQInstruction) == 8, "instruction is 8 bytes");
static_assert(offsetof(SQInstruction, _arg1) == 0, "B at byte 0");
static_assert(offsetof(SQInstruction, op) == 4, "op at byte 4");
static_assert(offsetof(SQInstruction, _arg0) == 5, "A at byte 5");
static_assert(offsetof(SQInstruction, _arg2) == 6, "C at byte 6");
static_assert(offsetof(SQInstruction, _arg3) == 7, "D at byte 7");
