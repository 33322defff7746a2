// What the JIT's differential fuzzers share: their knobs from the
// environment and the report of a program whose two runs differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

inline int64_t EnvNumber(const char *name, int64_t fallback)
{
    const char *s = std::getenv(name);
    return s && *s ? std::strtoll(s, nullptr, 10) : fallback;
}

// Reports program n as a test failure with both transcripts when they
// differ; true once five have differed, when the run should stop.
inline bool ReportMismatch(int64_t n, int64_t seed, const std::string &src,
                           const std::string &interpreted, const std::string &native,
                           int64_t &mismatches)
{
    if (interpreted == native)
        return false;
    mismatches++;
    ADD_FAILURE() << "program " << n << " (seed " << seed << ") differs:\n"
                  << src << "--- interpreted\n"
                  << interpreted << "\n--- JIT\n"
                  << native;
    return mismatches >= 5;
}
