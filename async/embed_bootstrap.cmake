# Writes the async bootstrap script as a C++ source holding its text as a
# byte array, so that the executable carries it.
#   cmake -DINPUT=<bootstrap.nut> -DOUTPUT=<generated.cpp> -P embed_bootstrap.cmake
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT}
     "// Generated from async/bootstrap.nut by async/embed_bootstrap.cmake.\n"
     "#include <cstddef>\n"
     "extern const char tazu_async_bootstrap_source[] = {${bytes}0};\n"
     "extern const std::size_t tazu_async_bootstrap_size = ${size};\n")
