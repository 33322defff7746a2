// A runtime per test: a shared state with its root VM, closed at the end so
// that the sanitizer build's leak detection sees every object freed.
#pragma once

#include <gtest/gtest.h>

#include "sqstate.h"
#include "sqvm.h"

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override { v = sq_open(1024); }
    void TearDown() override { sq_close(v); }

    SQSharedState *ss() const { return _ss(v); }
    SQObjectPtr str(const char *s, SQInteger len = -1) const
    {
        return SQObjectPtr(SQString::Create(ss(), s, len));
    }

    HSQUIRRELVM v = nullptr;
};
