/*
 * Feeds JSON text to read_gmail_answer for the people, vacation and filter records and compares
 * the results with hand-built values, then goes the other way and writes a filter creation body
 * with tovrin_wire::to_json. The successful reads call the reader directly, while the failure
 * table goes through read_failure, which turns a thrown ProviderError into text that can be
 * matched by prefix. The tests share no state and can run in any order. Together they pin that
 * keys may be absent or null, that a record may also arrive as a JSON array, and that malformed
 * input throws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "tovrin_providers_gmail/filter_records.hpp"
#include "tovrin_providers_gmail/people_records.hpp"
#include "tovrin_providers_gmail/records.hpp"
#include "tovrin_providers_gmail/vacation_records.hpp"
#include "tovrin_wire/writer.hpp"

using namespace gmail_test;
using namespace tovrin_providers_gmail;

namespace {

// The parse failure's text, position included, or "no error".
template <class T>
std::string read_failure(const std::string& body) {
  // The record itself is dropped, since only the throw matters. An exception of any other type is
  // not caught here and reaches the calling test.
  try {
    (void)read_gmail_answer<T>(body);
  } catch (const tovrin_domain::ProviderError& e) {
    // EXPECT does not leave the function, so a wrong kind is recorded as a test failure and the
    // text still goes back to the caller.
    EXPECT_EQ(e.kind(), Kind::ParseFailed);
    return e.message();
  }
  // Reached when the body parsed. It cannot match a row of the failure table, because each row
  // needs its own message followed by " at line ".
  return "no error";
}

// Searching backwards from position 0 can only match at index 0, so this tests the prefix without
// scanning the rest.
bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(GoogleRecords, PersonReadsEveryKeyAndSkipsOthers) {
  // The keys etag, metadata, canonicalForm, type, photos and totalPeople have no counterpart in
  // the expected records and must be passed over, nested values included.
  auto page = read_gmail_answer<ConnectionsPage>(R"({
    "connections":[{"resourceName":"people/c1","etag":"x",
      "names":[{"displayName":"Ann Lee","givenName":"Ann","familyName":"Lee","metadata":{"primary":true}}],
      "emailAddresses":[{"value":"ann@x"},{"type":"home"}],
      "phoneNumbers":[{"value":"+1 555","canonicalForm":"+1555"}],
      "organizations":[{"name":"Org","title":"Boss","department":"Ops"}],
      "photos":[{"url":"https://p/x","default":true}]}],
    "nextPageToken":"t/2+","totalPeople":1})");
  // ASSERT rather than EXPECT, because calling front() on a missing or empty list is undefined.
  ASSERT_TRUE(page.connections && page.connections->size() == 1);
  const GooglePerson& p = page.connections->front();
  EXPECT_EQ(p.resource_name, "people/c1");
  EXPECT_EQ(p.names->front(), (GoogleName{"Ann Lee", "Ann", "Lee"}));
  // An entry without a value keeps its place with an absent value, so two entries in give two
  // entries out.
  EXPECT_EQ(*p.email_addresses, (std::vector<GoogleEmail>{{"ann@x"}, {std::nullopt}}));
  EXPECT_EQ(*p.phone_numbers, (std::vector<GooglePhone>{{"+1 555"}}));
  EXPECT_EQ(p.organizations->front(), (GoogleOrg{"Org", "Boss", "Ops"}));
  EXPECT_EQ(page.next_page_token, "t/2+");

  // The directory page holds people as its single element, so nextPageToken is skipped here like
  // an unknown key, although the connections page reads it.
  auto dir = read_gmail_answer<DirectorySearchPage>(
      R"({"people":[{"resourceName":"people/d1","names":[{"displayName":"D"}],"emailAddresses":[{"value":"d@x"}]}],
          "nextPageToken":"ignored"})");
  ASSERT_TRUE(dir.people && dir.people->size() == 1);
  EXPECT_EQ(dir.people->front().names->front(), (GDirName{"D", std::nullopt, std::nullopt}));
  EXPECT_EQ(dir.people->front().email_addresses->front(), GDirEmail{"d@x"});
  EXPECT_FALSE(dir.people->front().organizations.has_value());
}

// Each record must come out equal to a default-constructed one when its keys are missing, and
// likewise when they are present but null.
TEST(GoogleRecords, EmptyObjectsAndNullsGiveAbsentValues) {
  EXPECT_EQ(read_gmail_answer<ConnectionsPage>("{}"), ConnectionsPage{});
  EXPECT_EQ(read_gmail_answer<VacationDto>("{}"), VacationDto{});
  EXPECT_EQ(read_gmail_answer<DirectorySearchPage>("{}"), DirectorySearchPage{});
  EXPECT_EQ(read_gmail_answer<GmailFiltersListDto>("{}"), GmailFiltersListDto{});
  EXPECT_EQ(read_gmail_answer<ConnectionsPage>(R"({"connections":null,"nextPageToken":null})"), ConnectionsPage{});
  EXPECT_EQ(read_gmail_answer<DirectorySearchPage>(R"({"people":null})"), DirectorySearchPage{});
  EXPECT_EQ(read_gmail_answer<GmailFiltersListDto>(R"({"filter":null})"), GmailFiltersListDto{});
  auto person = read_gmail_answer<ConnectionsPage>(
      R"({"connections":[{"names":null,"emailAddresses":null,"phoneNumbers":null,"organizations":null}]})");
  EXPECT_EQ(person.connections->front(), GooglePerson{});
  auto filter = read_gmail_answer<GmailFilterDto>(R"({"criteria":{},"action":{"addLabelIds":null}})");
  EXPECT_FALSE(filter.id.has_value());
  // An optional equals a plain value only when it holds one, so this also proves that an empty
  // object is kept as present and not read as missing.
  EXPECT_EQ(filter.criteria, GmailFilterCriteriaDto{});
  EXPECT_EQ(filter.action, GmailFilterActionDto{});
  // An empty list stays an empty list, not "no list".
  EXPECT_EQ(read_gmail_answer<GmailFiltersListDto>(R"({"filter":[]})").filter, std::vector<GmailFilterDto>{});
}

TEST(GoogleRecords, VacationKeepsTimesAsText) {
  // The spaces, line breaks and tab after the closing brace must be accepted; other text there is
  // an error, as the "trailing characters" rows below show.
  auto v = read_gmail_answer<VacationDto>(
      R"({"enableAutoReply":true,"responseSubject":"skipped","responseBodyPlainText":"away",
          "responseBodyHtml":"<b>away</b>","restrictToContacts":false,"restrictToDomain":true,
          "startTime":"1700000000000","endTime":"-5"} )"
      "\r\n\t ");
  EXPECT_EQ(v, (VacationDto{true, "away", "<b>away</b>", false, true, "1700000000000", "-5"}));
  // In the array form position decides the field, in the order of the initializer above: index 0
  // is the auto-reply flag and index 5 the start time.
  auto arr = read_gmail_answer<VacationDto>(R"([false,null,null,null,null,"1",null])");
  EXPECT_EQ(arr.enable_auto_reply, false);
  EXPECT_EQ(arr.start_time, "1");
}

TEST(GoogleRecords, FilterArrayForm) {
  auto f = read_gmail_answer<GmailFilterDto>(R"(["f1",null,null])");
  EXPECT_EQ(f, (GmailFilterDto{"f1", std::nullopt, std::nullopt}));
  // Nested records may use the array form too. The action [["L1"],[]] fills the labels to add with
  // one entry and those to remove with a present but empty list.
  auto nested = read_gmail_answer<GmailFilterDto>(R"([null,["a",null,"s",null],[["L1"],[]]])");
  EXPECT_EQ(nested.criteria, (GmailFilterCriteriaDto{"a", std::nullopt, "s", std::nullopt}));
  EXPECT_EQ(nested.action->add_label_ids, std::vector<std::string>{"L1"});
  EXPECT_EQ(nested.action->remove_label_ids, std::vector<std::string>{});
}

// Each row pairs a body with the error it must raise. A null still counts as a use of its key, so
// a second enableAutoReply after a null one is a duplicate, and a short array fails even though
// each of its fields may be null.
TEST(GoogleRecords, ReadFailures) {
  struct Case {
    std::string message;  // the text before " at line"
    std::string body;
    int record;  // 0 vacation, 1 connections, 2 filter, 3 filters list, 4 directory
  };
  const std::vector<Case> cases{
      {"invalid type: integer `1700000000000`, expected a string", R"({"startTime":1700000000000})", 0},
      {"invalid type: string \"true\", expected a boolean", R"({"enableAutoReply":"true"})", 0},
      {"duplicate field `enableAutoReply`", R"({"enableAutoReply":null,"enableAutoReply":true})", 0},
      {"trailing characters", R"({} {})", 0},
      {"trailing characters", R"({}x)", 0},
      {"EOF while parsing a value", "", 0},
      {"invalid length 2, expected struct VacationDto with 7 elements", R"([true,"a"])", 0},
      {"duplicate field `names`", R"({"connections":[{"resourceName":"p","names":[],"names":[]}]})", 1},
      {"invalid type: string \"x\", expected struct GooglePerson", R"({"connections":["x"]})", 1},
      {"invalid type: integer `3`, expected struct ConnectionsPage", "3", 1},
      {"invalid type: string \"x\", expected a sequence", R"({"connections":"x"})", 1},
      {"invalid length 0, expected struct GooglePhone with 1 element",
       R"({"connections":[{"phoneNumbers":[[]]}]})", 1},
      {"invalid length 0, expected struct GoogleEmail with 1 element",
       R"({"connections":[{"emailAddresses":[[]]}]})", 1},
      {"invalid length 2, expected struct GmailFilterDto with 3 elements", R"(["f1",null])", 2},
      {"invalid type: boolean `true`, expected struct GmailFilterCriteriaDto", R"({"criteria":true})", 2},
      {"invalid type: integer `5`, expected a string", R"({"action":{"addLabelIds":[5]}})", 2},
      {"invalid length 0, expected struct GmailFiltersListDto with 1 element", "[]", 3},
      {"invalid length 0, expected struct DirectorySearchPage with 1 element", "[]", 4},
      {"invalid length 0, expected struct GDirEmail with 1 element", R"({"people":[{"emailAddresses":[[]]}]})",
       4},
      {"invalid length 0, expected struct GDirPhone with 1 element", R"({"people":[{"phoneNumbers":[[]]}]})", 4},
      {"invalid type: string \"x\", expected struct GoogleDirectoryPerson", R"({"people":["x"]})", 4},
  };
  for (const Case& c : cases) {
    std::string got;
    // The record type is a template argument and has to be fixed at compile time, so the row's
    // number selects the instantiation here.
    switch (c.record) {
      case 0: got = read_failure<VacationDto>(c.body); break;
      case 1: got = read_failure<ConnectionsPage>(c.body); break;
      case 2: got = read_failure<GmailFilterDto>(c.body); break;
      case 3: got = read_failure<GmailFiltersListDto>(c.body); break;
      default: got = read_failure<DirectorySearchPage>(c.body); break;
    }
    // The prefix match leaves the line and column open, so the rows need not state positions.
    EXPECT_TRUE(starts(got, c.message + " at line ")) << c.body << " -> " << got;
  }
}

// Unlike absent keys on reading, absent values are written out as explicit nulls, and the quote
// inside a label id must be escaped.
TEST(GoogleRecords, FilterCreationBody) {
  GmailFilterCreateDto body;
  body.criteria.from = "boss@x";
  body.action.add_label_ids = std::vector<std::string>{"L\"1", "STARRED"};
  EXPECT_EQ(tovrin_wire::to_json(body),
            R"({"criteria":{"from":"boss@x","to":null,"subject":null,"query":null},)"
            R"("action":{"addLabelIds":["L\"1","STARRED"],"removeLabelIds":null}})");
  // A list that is present but empty must be written as [], which stays distinct from the null of
  // an absent list.
  body.action.add_label_ids = std::vector<std::string>{};
  EXPECT_EQ(tovrin_wire::to_json(body),
            R"({"criteria":{"from":"boss@x","to":null,"subject":null,"query":null},)"
            R"("action":{"addLabelIds":[],"removeLabelIds":null}})");
}
