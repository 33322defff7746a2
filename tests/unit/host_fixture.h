// A whole runtime per test, made by the host as the executable makes it,
// with what it reports through the error function captured in
// host_errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tazu_host.h"

inline std::string host_errors;

inline void capture_host_error(HSQUIRRELVM, const SQChar *format, ...)
{
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    host_errors += buf;
}

class HostFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        v = tazu_vm_new();
        ASSERT_NE(v, nullptr);
        host_errors.clear();
        sq_setprintfunc(v, sq_getprintfunc(v), capture_host_error);
    }
    void TearDown() override { tazu_vm_free(v); }

    HSQUIRRELVM v = nullptr;
};
