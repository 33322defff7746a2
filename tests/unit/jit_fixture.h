// A runtime per test with the JIT on and compiling at the first entry; the
// configuration is restored (JIT off) afterwards.
#pragma once

#include "../../jit/sqjit.h"
#include "vm_fixture.h"

class JitOnTest : public VMTest
{
  protected:
    void SetUp() override
    {
        VMTest::SetUp();
        sqjit_configure("1", nullptr, "0");
    }
    void TearDown() override
    {
        sqjit_configure(nullptr, nullptr, nullptr);
        VMTest::TearDown();
    }
};
