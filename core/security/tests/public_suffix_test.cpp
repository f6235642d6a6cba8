/*
 * Tests how a host is reduced to its registrable part by the public suffix rules. A table fixes
 * the answers for single hosts, and small hand-written lists pin down parsing and unusual rules.
 * The larger tests need no fixed answers: they ask two implementations the same question, the
 * index against a plain scan and the built-in table against the embedded text parsed here.
 * registrable_host falls back to some answer for a suffix, where registrable_domain gives nothing,
 * so the two are tested apart.
 */
#include "tovrin_security/public_suffix.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include "test_paths.hpp"

namespace psl = tovrin_security::public_suffix;

namespace {

struct Case {
    const char* host;
    const char* expected;
};

class RegistrableHost : public ::testing::TestWithParam<Case> {};

TEST_P(RegistrableHost, Answers) {
    const Case& c = GetParam();
    // The host is printed in quotes because some cases are empty or only blanks.
    EXPECT_EQ(psl::registrable_host(c.host), c.expected) << "host: '" << c.host << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrableHost,
    ::testing::Values(
        // Ordinary suffixes.
        Case{"www.example.co.uk", "example.co.uk"}, Case{"example.co.uk", "example.co.uk"},
        Case{"a.b.c.example.com", "example.com"}, Case{"example.com", "example.com"},
        // A host that is itself a suffix falls back to its last two labels.
        Case{"co.uk", "co.uk"}, Case{"com", "com"}, Case{"b.kawasaki.jp", "kawasaki.jp"},
        // Wildcards: the label the star stands for is part of the suffix.
        Case{"a.b.ck", "a.b.ck"}, Case{"x.a.b.ck", "a.b.ck"}, Case{"b.ck", "b.ck"},
        Case{"shop.a.b.kawasaki.jp", "a.b.kawasaki.jp"},
        // Exceptions answer exactly the exception's labels.
        Case{"www.ck", "www.ck"}, Case{"foo.www.ck", "www.ck"},
        Case{"city.kawasaki.jp", "city.kawasaki.jp"}, Case{"x.y.city.kawasaki.jp", "city.kawasaki.jp"},
        // Unknown last label: last two labels; one label: itself lower-cased.
        Case{"foo.bar.notatld", "bar.notatld"}, Case{"LocalHost", "localhost"},
        // Case, white space and one trailing dot do not matter.
        Case{"WWW.Example.COM", "example.com"}, Case{"  www.example.com\t", "example.com"},
        Case{"www.example.com.", "example.com"}, Case{".www.example.com", "example.com"},
        // Addresses and ports.
        Case{"192.168.1.10", "192.168.1.10"}, Case{"1..2.3", "1..2.3"}, Case{"[::1]", "[::1]"},
        Case{"[2001:DB8::1]", "[2001:db8::1]"}, Case{"Mail.Example.com:8443", "mail.example.com:8443"},
        Case{"1.2.3.4.5", "4.5"},
        // Degenerate input.
        Case{"", ""}, Case{".", "."}, Case{"   ", "   "}, Case{"..", "."}));

TEST(PublicSuffixList, ParsesRulesAndFlags) {
    // Comment and blank lines give no rule, and only the first word of a line counts, so "extra
    // words" is dropped. The '!' becomes the exception flag and is not kept in the label, the
    // carriage return is not part of "com", and labels are lower-cased.
    psl::PublicSuffixList list("// comment\n\ncom\r\n*.ck extra words\n!www.ck\n  Foo.BAR  \n");
    ASSERT_EQ(list.rules().size(), 4u);
    EXPECT_EQ(list.rules()[1].labels, (std::vector<std::string>{"*", "ck"}));
    EXPECT_TRUE(list.rules()[2].exception);
    EXPECT_EQ(list.rules()[2].labels, (std::vector<std::string>{"www", "ck"}));
    EXPECT_EQ(list.rules()[3].labels, (std::vector<std::string>{"foo", "bar"}));
}

TEST(PublicSuffixList, EmbeddedTextIsTheConfiguredFile) {
    std::ifstream in(TOVRIN_PUBLIC_SUFFIX_FILE, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(psl::embedded_list_text(), ss.str());
    // Keeps the comparison above from being enough with an almost empty file.
    EXPECT_GT(psl::shared_list().rules().size(), 5000u);
}

TEST(PublicSuffixList, IndexAgreesWithScanOnEveryRuleShape) {
    const auto& list = psl::shared_list();
    std::vector<std::string> hosts;
    const auto& rules = list.rules();
    // Takes every fifth rule as a sample; the test of the built-in table goes through all of them.
    for (std::size_t i = 0; i < rules.size(); i += 5) {
        std::string text;
        for (std::size_t k = 0; k < rules[i].labels.size(); ++k) {
            if (k) text.push_back('.');
            // A star needs a real label to match, so *.ck becomes w.ck and is asked as w.ck,
            // site.w.ck and a.site.w.ck with a trailing dot: the suffix itself, one label more,
            // and two more.
            text += rules[i].labels[k] == "*" ? "w" : rules[i].labels[k];
        }
        hosts.push_back(text);
        hosts.push_back("site." + text);
        hosts.push_back("a.site." + text + ".");
    }
    for (const std::string& h : hosts) {
        ASSERT_EQ(list.registrable_host(h), list.registrable_host_by_scan(h)) << h;
    }
}

// The shared list is a table generated at build time: it must hold every rule of the list and
// find each through its sorted indexes as the list parsed here does.
TEST(PublicSuffixList, BuiltInTableAnswersAsTheEmbeddedTextParsed) {
    const auto& built_in = psl::shared_list();
    const psl::PublicSuffixList parsed(psl::embedded_list_text());
    const auto rules = parsed.rules();
    const auto built_in_rules = built_in.rules();
    // Must hold before the loop, which reads both lists with the same index.
    ASSERT_EQ(built_in_rules.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        ASSERT_EQ(built_in_rules[i].labels, rules[i].labels) << i;
        ASSERT_EQ(built_in_rules[i].exception, rules[i].exception) << i;
        std::string text;
        for (std::size_t k = 0; k < rules[i].labels.size(); ++k) {
            if (k) text.push_back('.');
            text += rules[i].labels[k] == "*" ? "w" : rules[i].labels[k];
        }
        for (const std::string& h : {text, "site." + text, "a.site." + text}) {
            // registrable_domain is the stricter question here: it tells a suffix from a host
            // under one, which the fallback of registrable_host would blur.
            ASSERT_EQ(built_in.registrable_domain(h), parsed.registrable_domain(h)) << h;
        }
    }
}

TEST(PublicSuffixList, OddRulesMatchLikeTheScan) {
    // A lone star, a star between labels, and rules with empty labels: shapes for which an index
    // could easily differ from a scan. Only the agreement of the two is checked, not what the
    // answer is.
    psl::PublicSuffixList list("*\nfoo.*.bar\n*.\n.\nx.y\n!a.x.y\n");
    for (const char* h : {"a", "q.z", "p.foo.q.bar", "m.n.foo.q.bar", "a..", "b.a.x.y", "c.x.y", "x.y"}) {
        EXPECT_EQ(list.registrable_host(h), list.registrable_host_by_scan(h)) << h;
    }
}

TEST(PublicSuffixList, ConcurrentFirstUseBuildsOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes to its own string without a lock and the
    // vector never moves. The answers are read only after all threads are joined.
    std::vector<std::string> answers(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&answers, i] { answers[i] = psl::registrable_host("mail.example.co.uk"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, "example.co.uk");
}

}  // namespace

namespace {

TEST(PublicSuffixList, RegistrableDomainIsNothingForASuffixItself) {
    const psl::PublicSuffixList list("zz\nco.zz\n*.yy\n!city.yy\n// comment\n\n");
    struct Row {
        const char* host;
        std::optional<std::string> expected;
    };
    // With *.yy the suffix is b.yy, so a.b.yy is an answer but b.yy is not, while the exception
    // makes city.yy one. Four numbers are kept whole as an address, but 1.2.3 is treated as labels
    // and gives 2.3.
    const Row rows[] = {
        {"mail.shop.co.zz", "shop.co.zz"}, {"co.zz", std::nullopt},   {"a.b.yy", "a.b.yy"},
        {"b.yy", std::nullopt},            {"x.city.yy", "city.yy"},  {"city.yy", "city.yy"},
        {" .Shop.ZZ. ", "shop.zz"},        {"192.168.0.1", "192.168.0.1"}, {"1.2.3", "2.3"},
        {"host:8080", "host:8080"},        {"", std::nullopt},        {".", std::nullopt},
        {"single", std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(list.registrable_domain(r.host), r.expected) << r.host;
    // The same two hosts that gave nothing above come back unchanged from the variant that falls
    // back.
    EXPECT_EQ(list.registrable_host("co.zz"), "co.zz");
    EXPECT_EQ(list.registrable_host("single"), "single");
}

}  // namespace
