// A readable listing of compiled prototypes, for tests and for developers
// looking at what the compiler produced.
#pragma once

#include <cstdio>
#include <string>

#include "sqfuncproto.h"

// The listing of a prototype and, after it, of its nested prototypes. Each
// instruction is one line: index, opcode name, the operands A B C D, and
// after a ';' what an operand stands for (a literal, a jump target, a
// decoded immediate).
std::string sq_disassemble(const SQFunctionProto *proto);

// The line of one instruction of `proto` without the index, for example
// "SQOP_GET_LITERAL A=2 B=0 C=0 D=0 ; \"b\"".
std::string sq_disassemble_instruction(const SQFunctionProto *proto, SQInteger index);

// Writes sq_disassemble(proto) to a stream.
void sq_disassemble_print(const SQFunctionProto *proto, FILE *out);
