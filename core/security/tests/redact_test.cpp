/*
 * Each table row pairs a log line with the exact text redact_log_line must return for it, and one
 * parameterised test compares the two.
 */
#include "tovrin_security/redact.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* line;
    const char* expected;
};

class RedactLogLine : public ::testing::TestWithParam<Case> {};

TEST_P(RedactLogLine, Masks) {
    EXPECT_EQ(tovrin_security::redact_log_line(GetParam().line), GetParam().expected);
}

// A Bearer token ends at the next space, while an Authorization header loses everything after its
// colon, the word trailing included. Other letter case stays unmasked.
INSTANTIATE_TEST_SUITE_P(
    Table, RedactLogLine,
    ::testing::Values(
        Case{"Authorization: Bearer eyJ.abc.def", "Authorization: [REDACTED]"},
        Case{"a Bearer tok1 b Bearer tok2 c", "a Bearer [REDACTED] b Bearer [REDACTED] c"},
        Case{"token: Bearer ", "token: Bearer [REDACTED]"},
        Case{"x Bearer    spaced end", "x Bearer [REDACTED] end"},
        Case{"GET / Authorization: Basic dXNlcjpwYXNz trailing", "GET / Authorization: [REDACTED]"},
        Case{"bearer tok AUTHORIZATION: x", "bearer tok AUTHORIZATION: x"},
        Case{"nothing secret here", "nothing secret here"},
        Case{"", ""}));

}  // namespace
