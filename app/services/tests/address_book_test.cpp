// The vCard export that adds each contact once per account label, on a real file in a
// temporary folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tovrin_app_services/address_book.hpp"

using namespace tovrin_app;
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


}  // namespace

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
