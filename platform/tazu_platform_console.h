// The operating-system services of the interactive console: telling a
// terminal apart, and catching the interrupt key while a line is typed.
#pragma once

#include <cstdio>

// True when the stream is connected to a terminal.
bool tazu_platform_is_terminal(std::FILE *stream);

// While catching, an interrupt (Ctrl-C) does not end the process: it is
// recorded, and a read it cuts short fails with an interruption instead of
// being resumed. Not catching restores what was there before.
void tazu_platform_catch_interrupt(bool catching);
// True once after each interrupt caught.
bool tazu_platform_take_interrupt();
