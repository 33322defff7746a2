// Registration lists of the default delegates of the built-in types. The
// shared state turns each list into a table of native closures at start-up.
// The methods themselves are added with the base library; until then the
// lists are empty and the delegates are empty tables.
#include "sqstate.h"

#define SQ_EMPTY_DELEGATE_LIST(name) \
    const SQRegFunction name[] = {{nullptr, nullptr, 0, nullptr}}

SQ_EMPTY_DELEGATE_LIST(sq_table_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_array_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_string_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_number_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_closure_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_generator_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_thread_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_class_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_instance_delegate_functions);
SQ_EMPTY_DELEGATE_LIST(sq_weakref_delegate_functions);
