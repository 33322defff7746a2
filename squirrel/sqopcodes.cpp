// Opcode names, in opcode order.
#include "sqopcodes.h"

// Indexed by opcode number, so entry n must name the SQOpcode whose value is n; inserting or
// reordering an opcode in the enum without the same change here shifts every later name. The array
// has SQOP_LAST + 1 entries, and a shorter list leaves the remaining entries value-initialized to
// null pointers.
const char *const sq_opcode_names[SQOP_LAST + 1] = {
    "SQOP_LINE",          "SQOP_LOAD_LITERAL",         "SQOP_LOAD_INT",
    "SQOP_LOAD_FLOAT",    "SQOP_LOAD_LITERAL2",        "SQOP_TAIL_CALL",
    "SQOP_CALL",          "SQOP_PREPARE_CALL",         "SQOP_PREPARE_CALL_LITERAL",
    "SQOP_GET_LITERAL",   "SQOP_MOVE",                 "SQOP_NEW_SLOT",
    "SQOP_DELETE_SLOT",   "SQOP_SET",                  "SQOP_GET",
    "SQOP_EQUAL",         "SQOP_NOT_EQUAL",            "SQOP_ADD",
    "SQOP_SUB",           "SQOP_MUL",                  "SQOP_DIV",
    "SQOP_MOD",           "SQOP_BITWISE",              "SQOP_RETURN",
    "SQOP_LOAD_NULLS",    "SQOP_LOAD_ROOT",            "SQOP_LOAD_BOOL",
    "SQOP_MOVE2",         "SQOP_JUMP",                 "SQOP_COMPARE_JUMP",
    "SQOP_JUMP_IF_FALSE", "SQOP_SET_OUTER",            "SQOP_GET_OUTER",
    "SQOP_NEW_OBJECT",    "SQOP_APPEND_ARRAY",         "SQOP_COMPOUND_ARITH",
    "SQOP_INCREMENT",     "SQOP_INCREMENT_LOCAL",      "SQOP_POST_INCREMENT",
    "SQOP_POST_INCREMENT_LOCAL", "SQOP_COMPARE",       "SQOP_EXISTS",
    "SQOP_INSTANCEOF",    "SQOP_AND",                  "SQOP_OR",
    "SQOP_NEGATE",        "SQOP_NOT",                  "SQOP_BITWISE_NOT",
    "SQOP_CLOSURE",       "SQOP_YIELD",                "SQOP_RESUME",
    "SQOP_FOREACH",       "SQOP_POST_FOREACH",         "SQOP_CLONE",
    "SQOP_TYPEOF",        "SQOP_PUSH_TRAP",            "SQOP_POP_TRAP",
    "SQOP_THROW",         "SQOP_NEW_SLOT_ATTRIBUTES",  "SQOP_GET_BASE",
    "SQOP_CLOSE_OUTERS",
};
