// Folder clean-up over plain messages: the text normalisation and which older messages of a
// conversation the newest one makes redundant.
#include <gtest/gtest.h>

#include <algorithm>

#include "test_messages.hpp"
#include "tovrin_app_mail/folder_cleanup.hpp"

using namespace mail_test;

namespace {

// In order: the least length of the newest text, the least length of an older sample, and the
// characters sampled from an older body and from a snippet. The cases below exercise these limits.
const MailCleanupThresholds kConservative{80, 24, 120, 80};
const MailCleanupThresholds kAggressive{32, 10, 72, 48};

// The newest message's body quotes `quoted` after a reply line of its own.
const std::string kReply = "Thanks, that works for me. See my answer below, and the thread as it stood. ";
// This text has 160 characters, longer than the conservative sample of 120, so a case can quote
// the sampled part without quoting the whole.
const std::string kFirst =
    "Could we move the planning meeting to Thursday afternoon? The room on the third floor is booked "
    "all morning and half the team is travelling on Wednesday anyway.";
const std::string kSecond =
    "Thursday is fine on my side, but please check with the finance group first because they asked "
    "for the same room to close the quarter before the weekend starts.";

// An absent body and an empty one are different inputs here, hence the optionals. The default
// thread puts messages into one conversation unless a case names another.
struct Msg {
  std::string id;
  std::int64_t at;
  std::optional<std::string> body;
  std::optional<std::string> snippet = std::nullopt;
  std::string thread = "t";
  std::string subject = "Planning";
};

// Keeps the order of the list, which matters to the cases with equal times.
std::vector<Message> build(const std::vector<Msg>& list) {
  std::vector<Message> out;
  for (const auto& d : list) {
    auto m = make(M{.id = d.id, .at = d.at, .thread = d.thread});
    m.bodyPlain = d.body;
    m.snippet = d.snippet;
    m.subject = d.subject;
    out.push_back(std::move(m));
  }
  return out;
}

// Ids are sorted so that the expectations do not depend on the order in which candidates are
// returned.
std::vector<std::string> candidates(const std::vector<Msg>& list, const MailCleanupThresholds& t = kConservative) {
  std::vector<std::string> ids;
  for (const auto& m : computeCleanUpCandidates(build(list), t)) ids.push_back(m.providerMessageId);
  std::sort(ids.begin(), ids.end());
  return ids;
}

using Ids = std::vector<std::string>;

}  // namespace

TEST(FolderCleanup, NormalizeForContainment) {
  // Line breaks and tabs become spaces before doubled spaces are reduced, and the ends are
  // trimmed. The single pass works on pairs: four spaces are two pairs and leave two, and three
  // are one pair and a single, which also leave two.
  const std::vector<std::pair<QString, QString>> cases = {
      {"Hello WORLD", "hello world"},
      {"a\r\nb", "a b"},
      {"a\rb", "a b"},
      {"a\nb", "a b"},
      {"a\tb", "a b"},
      {"a  b", "a b"},
      {"a   b", "a  b"},  // one pass: three spaces become two
      {"a    b", "a  b"},
      {" \t x \r\n", "x"},
      {QString::fromUtf8("\u00a0\u00c9t\u00c9\u2003"), QString::fromUtf8("\u00e9t\u00e9")},  // any Unicode white space
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeForContainment(in), want) << in.toStdString();
}

TEST(FolderCleanup, Candidates) {
  // Opens with a reply line and then holds both older texts in full, so as the newest message it
  // covers both samples.
  const std::string both = kReply + kFirst + " " + kSecond;
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    Ids want;
    MailCleanupThresholds thresholds = kConservative;
  };
  // Most refusals are built so that one rule alone decides. In the short newest text case the 40
  // characters of the older message are quoted and exceed the minimum of 24, so only the newest
  // text's 70 characters, under 80, protect it. Likewise "ok then" is quoted, but its 7 characters
  // fall short of 24, and that keeps the other older message as well. The last two rows use the
  // same 72 characters: enough for the aggressive minimum of 32, too few for the conservative 80.
  const std::vector<Case> cases = {
      {"the newest quotes every older one: all older go, never the newest",
       {{"new", 300, both}, {"a", 100, kFirst}, {"b", 200, kSecond}}, Ids{"a", "b"}},
      {"only the first 120 characters of an older body must be quoted",
       {{"new", 300, kReply + kFirst.substr(0, 120)}, {"a", 100, kFirst}}, Ids{"a"}},
      {"one older message not quoted protects the whole conversation",
       {{"new", 300, kReply + kFirst}, {"a", 100, kFirst}, {"b", 200, kSecond}}, Ids{}},
      {"an older sample shorter than the token minimum protects it",
       {{"new", 300, both + " ok then"}, {"a", 100, kFirst}, {"b", 200, std::string("ok then")}}, Ids{}},
      {"a conversation of one message never goes",
       {{"new", 300, both}, {"a", 100, kFirst, std::nullopt, "other"}}, Ids{}},
      {"letter case, CR LF, CR, tabs and a doubled space do not stop a match",
       {{"new", 300, kReply + "could we move  the planning meeting\tto THURSDAY afternoon? the room on the third "
                              "floor is booked all morning and half the team is travelling"},
        {"a", 100, std::string("Could we move the planning\r\nmeeting to Thursday\rafternoon? The room on the third floor "
                               "is booked all morning and half the team is travelling on Wednesday anyway.")}},
       Ids{"a"}},
      {"a newest text shorter than the minimum protects its conversation",
       {{"new", 300, kFirst.substr(0, 70)}, {"a", 100, kFirst.substr(0, 40)}}, Ids{}},
      {"a present but empty plain body is the newest text even with a long snippet",
       {{"new", 300, std::string(), both}, {"a", 100, kFirst}}, Ids{}},
      {"without a plain body the newest text is its snippet",
       {{"new", 300, std::nullopt, both}, {"a", 100, kFirst}}, Ids{"a"}},
      {"an older message without a body is sampled by its snippet's first 80 characters",
       {{"new", 300, kReply + kFirst.substr(0, 80)}, {"a", 100, std::nullopt, kFirst}}, Ids{"a"}},
      {"an older message without body and snippet is sampled by its subject",
       {{"new", 300, both + " Re: the planning meeting on Thursday"},
        {"a", 100, std::nullopt, std::nullopt, "t", "The planning meeting on Thursday"}},
       Ids{"a"}},
      {"equal times: the one earlier in the list counts as newer",
       {{"first", 200, both}, {"second", 200, kFirst}}, Ids{"second"}},
      {"equal times the other way round: the quoting one is the older and nothing goes",
       {{"first", 200, kFirst}, {"second", 200, both}}, Ids{}},
      {"two conversations decide apart",
       {{"new", 300, both}, {"a", 100, kFirst}, {"x-new", 300, kReply + kFirst, std::nullopt, "x"},
        {"x-old", 100, kSecond, std::nullopt, "x"}},
       Ids{"a"}},
      {"the aggressive preset needs a shorter newest text and samples 72 characters",
       {{"new", 300, kFirst.substr(0, 72)}, {"a", 100, kFirst}}, Ids{"a"}, kAggressive},
      {"the same under the conservative preset keeps them",
       {{"new", 300, kFirst.substr(0, 72)}, {"a", 100, kFirst}}, Ids{}},
  };
  // The case name is printed on failure, since the compared ids alone would not tell which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(candidates(c.messages, c.thresholds), c.want) << c.name;
}

// Lengths count what a reader sees: a letter with a combining accent is one character.
TEST(FolderCleanup, CharactersNotCodeUnits) {
  std::string accented;
  // Each round adds three bytes, one for the letter and two for the accent, but a single visible
  // character.
  for (int i = 0; i < 80; ++i) accented += "e\xcc\x81";  // e + COMBINING ACUTE ACCENT
  // 90 bytes are 30 characters, above the sample minimum of 24, so the older message does not
  // decide the outcome in either check.
  const std::string older = accented.substr(0, 30 * 3);
  EXPECT_EQ(candidates({{"new", 300, accented}, {"a", 100, older}}), Ids{"a"});
  // One character short of the minimum of 80. The text still has 158 UTF-16 units and 237 bytes,
  // so counting either of those would wrongly let the older message go.
  const std::string shorter = accented.substr(0, 79 * 3);
  EXPECT_EQ(candidates({{"new", 300, shorter}, {"a", 100, older}}), Ids{});
}
