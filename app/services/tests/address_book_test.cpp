// Recipient suggestions from the synced contacts and the vCard export that adds each contact
// once per account label, on a real file in a temporary folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tovrin_app_services/address_book.hpp"

using namespace tovrin_app;
namespace S = tovrin_app::AddressBookSearch;
namespace E = tovrin_app::ContactsExport;

namespace {

AccountID account() { return AccountID(*Uuid::parse("00000001-0000-4000-8000-000000000001")); }

Contact contact(std::string id, std::string display, std::vector<std::string> emails,
                std::optional<std::string> given = std::nullopt, std::optional<std::string> family = std::nullopt,
                std::optional<std::string> organization = std::nullopt) {
  Contact c(std::nullopt, account(), std::move(id), std::move(display));
  c.emails = std::move(emails);
  c.givenName = std::move(given);
  c.familyName = std::move(family);
  c.organization = std::move(organization);
  return c;
}

std::vector<std::string> emails(const std::vector<S::Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.email);
  return out;
}

}  // namespace

TEST(AddressBookSearch, SuggestionsFromSyncedContacts) {
  const std::vector<Contact> book{
      contact("1", "Ann Lee", {"ann@work.example", "Ann.Lee@Home.example"}, "Ann", "Lee"),
      contact("2", "", {"billing@shop.example"}, std::nullopt, std::nullopt, "Shop Ltd"),
      contact("3", "Annie", {"ann@work.example", "  "}),
      contact("4", "", {"zed@annex.example"}),
      contact("5", "Carol", {"jo@corp.example"}, "Jo", "Smith"),
  };
  struct Row {
    const char* query;
    int limit;
    std::set<std::string> exclude;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"a", 10, {}, {}},
      {"  n ", 10, {}, {}},
      {"ann", 10, {}, {"ann@work.example", "Ann.Lee@Home.example", "zed@annex.example"}},
      {"ann", 1, {}, {"ann@work.example"}},
      {"ann", 10, {"ann.lee@home.example"}, {"ann@work.example", "zed@annex.example"}},
      {"shop", 10, {}, {"billing@shop.example"}},
      {"billing@shop.example", 10, {}, {"billing@shop.example"}},
      {"jo@", 10, {}, {"jo@corp.example"}},
      {"ann", 0, {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(emails(S::search(book, row.query, row.limit, row.exclude)), row.expected);
  }
  const auto hits = S::search(book, "billing", 5, {});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].name, "Shop Ltd");
  EXPECT_EQ(S::search(book, "annex", 5, {}).at(0).name, "zed@annex.example");
}

TEST(ContactsExport, EachContactOncePerAccountLabel) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("contacts.vcf"));
  auto many = contact("p1", "Pat", {"pat@example.org"}, "Pat", "O'Neil, Jr.", "  ");
  many.phones = {"+1 555 0100", " ", "+1 555 0102", "+1 555 0103", "+1 555 0104"};
  const std::vector<Contact> contacts{many, contact("p2", "Only Display", {}),
                                      contact("p3", "Blank first", {"  ", "x@example.org"})};
  auto first = E::mergeIntoVCardFile(contacts, "Work", path);
  EXPECT_TRUE(first.error.isEmpty());
  EXPECT_EQ(first.added, 3);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const auto text = f.readAll().toStdString();
  f.close();
  EXPECT_NE(text.find("N:O'Neil\\, Jr.;Pat;;;\r\n"), std::string::npos);
  EXPECT_NE(text.find("N:;Only Display;;;\r\n"), std::string::npos);
  EXPECT_EQ(text.find("ORG:"), std::string::npos);  // blanks give no organisation
  EXPECT_NE(text.find("TEL;TYPE=CELL:+1 555 0102\r\n"), std::string::npos);
  EXPECT_EQ(text.find("0103"), std::string::npos);  // at most the first three, blanks dropped
  EXPECT_NE(text.find("NOTE:TovrinMail:Work p1\r\n"), std::string::npos);

  // Again: only the contacts without a usable first address are added again.
  EXPECT_EQ(E::mergeIntoVCardFile(contacts, "Work", path).added, 2);
  // Another label, or the same address on a card the user made, does not stop an export.
  EXPECT_EQ(E::mergeIntoVCardFile({many}, "Home", path).added, 1);
  const QString own = dir.filePath(QStringLiteral("own.vcf"));
  QFile o(own);
  ASSERT_TRUE(o.open(QIODevice::WriteOnly));
  o.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Pat\r\nEMAIL:PAT@example.org\r\nEND:VCARD\r\n");
  o.close();
  EXPECT_EQ(E::mergeIntoVCardFile({many}, "Work", own).added, 1);
  EXPECT_EQ(E::mergeIntoVCardFile({many}, "Work", own).added, 0);
  EXPECT_EQ(E::mergeIntoVCardFile({}, "Work", dir.filePath(QStringLiteral("none.vcf"))).added, 0);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.vcf"))));

  // A long note is folded at 75 octets and read back whole.
  const std::string label(120, 'L');
  EXPECT_EQ(E::mergeIntoVCardFile({many}, label, path).added, 1);
  EXPECT_EQ(E::mergeIntoVCardFile({many}, label, path).added, 0);
}

TEST(ContactsExport, HostileValuesStayInsideTheirLines) {
  auto c = contact("h1", "Doe", {"john@example.org"}, "John", "Doe; Jr.", "Line\nBreak\r\nEND:VCARD");
  c.phones = {"+44 1234\r\nBEGIN:VCARD"};
  const std::string card = E::vCard(c, "Work");
  EXPECT_NE(card.find("N:Doe\\; Jr.;John;;;\r\n"), std::string::npos);
  EXPECT_NE(card.find("ORG:Line\\nBreak\\nEND:VCARD\r\n"), std::string::npos);
  EXPECT_NE(card.find("TEL;TYPE=CELL:+44 1234\\nBEGIN:VCARD\r\n"), std::string::npos);
  EXPECT_EQ(card.find("\r\nEND:VCARD\r\n"), card.size() - 13);
  EXPECT_EQ(card.find("\r\nBEGIN:VCARD"), std::string::npos);
}
