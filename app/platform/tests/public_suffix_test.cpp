/*
 * Checks how a host is cut down to its registrable domain: the longest matching public suffix plus
 * one label. One test uses a small made-up list that has each kind of rule, one an empty list, and
 * one the shared embedded list. registrableDomain gives no value when nothing stands before the
 * suffix, where registrableHost gives the host back.
 */
#include "tovrin_app_platform/public_suffix.hpp"

#include <gtest/gtest.h>

namespace tovrin_app {
namespace {

TEST(PublicSuffix, SmallList) {
  // The comment and the blank line are skipped. "*.yy" makes each name directly under yy a suffix,
  // and "!city.yy" takes city.yy out of that rule.
  const PublicSuffixList list(QStringLiteral("// comment\n\nzz\nco.zz\n*.yy\n!city.yy\n"));
  struct Row {
    const char* host;
    std::optional<QString> domain;
    QString host2;
  };
  // For a.b.yy the wildcard makes b.yy the suffix, so the whole name is the domain; x.city.yy
  // falls under the exception and gives city.yy. A full IPv4 address is kept whole, but 1.2.3 is
  // treated as labels and gives 2.3.
  const Row rows[] = {
      {"mail.shop.co.zz", QStringLiteral("shop.co.zz"), QStringLiteral("shop.co.zz")},
      {"shop.zz", QStringLiteral("shop.zz"), QStringLiteral("shop.zz")},
      {"co.zz", std::nullopt, QStringLiteral("co.zz")},
      {"a.b.yy", QStringLiteral("a.b.yy"), QStringLiteral("a.b.yy")},
      {"b.yy", std::nullopt, QStringLiteral("b.yy")},
      {"city.yy", QStringLiteral("city.yy"), QStringLiteral("city.yy")},
      {"x.city.yy", QStringLiteral("city.yy"), QStringLiteral("city.yy")},
      {"192.168.0.1", QStringLiteral("192.168.0.1"), QStringLiteral("192.168.0.1")},
      {"1.2.3", QStringLiteral("2.3"), QStringLiteral("2.3")},
      {"host", std::nullopt, QStringLiteral("host")},
      {"", std::nullopt, QString()},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(list.registrableDomain(QString::fromUtf8(r.host)), r.domain) << r.host;
    EXPECT_EQ(list.registrableHost(QString::fromUtf8(r.host)), r.host2) << r.host;
  }
  // White space and outer dots are removed and letters lowered before matching.
  EXPECT_EQ(list.registrableDomain(QStringLiteral(" \n.Mail.Shop.CO.ZZ.\t")), QStringLiteral("shop.co.zz"));
  // A bracketed IPv6 address is only trimmed; its port stays.
  EXPECT_EQ(list.registrableDomain(QStringLiteral(" [::1]:8080 ")), QStringLiteral("[::1]:8080"));
  EXPECT_EQ(list.registrableDomain(QStringLiteral(".")), std::nullopt);
}

TEST(PublicSuffix, EmptyListFallsBackToTheLastTwoLabels) {
  const PublicSuffixList list{QString()};
  EXPECT_EQ(list.registrableDomain(QStringLiteral("a.b.c")), QStringLiteral("b.c"));
}

TEST(PublicSuffix, SharedListIsTheEmbeddedOne) {
  const auto& list = PublicSuffixList::shared();
  EXPECT_EQ(list.registrableDomain(QStringLiteral("www.example.co.uk")), QStringLiteral("example.co.uk"));
  EXPECT_EQ(list.registrableDomain(QStringLiteral("co.uk")), std::nullopt);
  EXPECT_EQ(list.registrableHost(QStringLiteral("co.uk")), QStringLiteral("co.uk"));
  // Lowering covers letters outside ASCII too, and an unlisted ending counts as a suffix of one
  // label.
  EXPECT_EQ(list.registrableDomain(QString::fromUtf8("WWW.Example.ÇOM")), QString::fromUtf8("example.çom"));
}

}  // namespace
}  // namespace tovrin_app
