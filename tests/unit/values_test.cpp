// Value records, handles, weak references, truthiness and the vector.
#include <gtest/gtest.h>

#include "sqstate.h"
#include "sqvm.h"

TEST(Values, Placeholder)
{
    HSQUIRRELVM v = sq_open(1024);
    ASSERT_NE(v, nullptr);
    sq_close(v);
}
