// Reading floats from text the same way whatever C locale the process has
// adopted: a GTK program switches to the user's locale, whose decimal point
// may be a comma, but script sources and number strings always use '.'.
#pragma once

// strtod with the C locale's decimal point.
double sq_strtod_c(const char *text, char **end);

// The float that the longest prefix of [first, last) forming a decimal
// number stands for, rounded exactly as sq_strtod_c rounds it (overflow
// gives infinity, underflow zero or a subnormal). The text must start with a
// digit.
double sq_parse_decimal_float(const char *first, const char *last);
