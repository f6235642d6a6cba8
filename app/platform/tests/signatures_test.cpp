/*
 * Checks how an account's signature is stored and how it is formatted for HTML and plain-text
 * mail. Both forms are saved together under keys made from the account's identifier. The raw text
 * is stored unchanged, and trimming happens only when the HTML form is built.
 */
#include "tovrin_app_platform/signatures.hpp"

#include <gtest/gtest.h>

#include "tovrin_app_platform/app_group.hpp"

namespace tovrin_app {
namespace {

using namespace EmailSignatureSettings;
// Written in lower case here, while the stored keys below carry it in upper case without braces.
const QUuid kAccount = QUuid::fromString(QStringLiteral("6f1c2a7e-0b3d-4c5e-9f80-1a2b3c4d5e6f"));

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override { TovrinAppGroup::preferences().clearAll(); }
};

TEST_F(Signatures, FormatsAndStores) {
  EXPECT_EQ(formattedHtmlSignature(kAccount), QString());
  EXPECT_EQ(formattedPlainSignature(kAccount), QString());

  saveSignature(QStringLiteral("\n<b>Ann</b>\n"), QStringLiteral("Ann"), kAccount);
  EXPECT_EQ(formattedHtmlSignature(kAccount),
            QStringLiteral("<br/><br/><div class=\"tovrin-signature\">--<br/><b>Ann</b></div>"));
  // Pins the length of the fixed opening markup, so a change to its wording shows up here.
  EXPECT_EQ(QStringLiteral("<br/><br/><div class=\"tovrin-signature\">--<br/>").size(), 47);
  EXPECT_EQ(formattedPlainSignature(kAccount), QStringLiteral("\n\n--\nAnn"));
  EXPECT_EQ(TovrinAppGroup::preferences()
                .value(QStringLiteral("emailSignatureHtml.6F1C2A7E-0B3D-4C5E-9F80-1A2B3C4D5E6F"))
                .toString(),
            QStringLiteral("\n<b>Ann</b>\n"));

  // With both forms blank the signature is removed, keys included, and not saved as spaces.
  saveSignature(QStringLiteral("  "), QStringLiteral("  "), kAccount);
  EXPECT_EQ(signatureHtml(kAccount), QString());
  EXPECT_FALSE(TovrinAppGroup::preferences().contains(
      QStringLiteral("emailSignaturePlain.6F1C2A7E-0B3D-4C5E-9F80-1A2B3C4D5E6F")));

  // One form with content is enough to save both, so the blank HTML is kept as it is but formats
  // to nothing.
  saveSignature(QStringLiteral("   "), QStringLiteral("Ann"), kAccount);
  EXPECT_EQ(signatureHtml(kAccount), QStringLiteral("   "));
  EXPECT_EQ(formattedHtmlSignature(kAccount), QString());
  saveSignature(QStringLiteral("<i>x</i>"), QString(), kAccount);
  EXPECT_EQ(loadSignature(kAccount), std::make_pair(QStringLiteral("<i>x</i>"), QString()));
  // Plain text differs: only an empty string gives no signature, and three spaces are still put
  // under the dashes.
  saveSignature(QStringLiteral("<i>x</i>"), QStringLiteral("   "), kAccount);
  EXPECT_EQ(formattedPlainSignature(kAccount), QStringLiteral("\n\n--\n   "));
}

}  // namespace
}  // namespace tovrin_app
