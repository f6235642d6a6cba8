/*
 * Runs a table of log lines through LogRedactor::redact and compares each whole result with the
 * expected text. Comparing whole lines catches both a secret that stays and harmless text that is
 * changed. Each row becomes a test of its own, so one failing pattern doesn't hide the others.
 */
#include "tovrin_app_platform/log_redactor.hpp"

#include <gtest/gtest.h>

namespace tovrin_app {
namespace {

// One row: the line as logged and the exact line expected back, both UTF-8.
struct Case {
  const char* in;
  const char* out;
};

class Redact : public ::testing::TestWithParam<Case> {};

TEST_P(Redact, Masks) {
  EXPECT_EQ(LogRedactor::redact(QString::fromUtf8(GetParam().in)), QString::fromUtf8(GetParam().out));
}

// Masking also rewrites what surrounds a secret, and the rows fix that form. For assignments the
// separator becomes a plain "=" and quotes around a value go with it: "refresh_token : 'abc'"
// turns into "refresh_token=[redacted]", while the key keeps its case, as in "ID_TOKEN". For JSON,
// "access_token" comes out as "token", but "Password" keeps its name, and an escaped quote inside
// the value doesn't end it. Rows that must stay unchanged, such as "basic settings unchanged" and
// the empty line, guard against masking too much.
INSTANTIATE_TEST_SUITE_P(Table, Redact,
                         ::testing::Values(
                             // addresses
                             Case{"from Ann.Lee+x@Mail.Example.ORG now", "from [redacted-email] now"},
                             Case{"user@localhost stays", "user@localhost stays"},
                             // bearer tokens, any case; the run stops at other characters
                             Case{"Authorization: bearer abc.DEF_1-~", "Authorization: Bearer [redacted]"},
                             Case{"BEARER abc+def/==", "Bearer [redacted]+def/=="},
                             // assignments
                             Case{"PassWord=hunter2&next=1", "PassWord=[redacted]&next=1"},
                             Case{"client_secret=s3 rest", "client_secret=[redacted] rest"},
                             Case{"x?access_token=abc&y", "x?access_token=[redacted]&y"},
                             Case{"refresh_token : abc' end", "refresh_token=[redacted]' end"},
                             Case{"refresh_token : 'abc'", "refresh_token=[redacted]"},
                             Case{"id_token=\"a b\" x", "id_token=[redacted] x"},
                             Case{"ID_TOKEN:abc", "ID_TOKEN=[redacted]"},
                             // JSON members
                             Case{R"({"access_token": "a.b.c", "x": 1})", R"({"token":"[redacted]", "x": 1})"},
                             Case{R"({"Password":"p\"w", "user":"u"})", R"({"Password":"[redacted]", "user":"u"})"},
                             Case{R"({"CLIENT_SECRET" : "abc"})", R"({"CLIENT_SECRET":"[redacted]"})"},
                             // Basic credentials: in a header, or bare when the token decodes to user:password
                             Case{"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [redacted]"},
                             Case{"authorization=basic Zm9vOmJhcg== tail", "authorization=Basic [redacted] tail"},
                             Case{"sent basic dXNlcjpwYXNz to server", "sent Basic [redacted] to server"},
                             Case{"basic settings unchanged", "basic settings unchanged"}, Case{"", ""}));

}  // namespace
}  // namespace tovrin_app
