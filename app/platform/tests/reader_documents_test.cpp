/*
 * Checks the in-memory store that gives large HTML documents an address of their own, and the text
 * shown for a hovered link. documentUrl hands out an address only from a certain size on, while
 * add stores a document of any size. An address works as long as its document is held, which ends
 * on release or when newer documents push it out. Looking a document up counts as use and changes
 * which one goes next.
 */
#include "tovrin_app_platform/reader_documents.hpp"

#include <gtest/gtest.h>

namespace tovrin_app {
namespace {

// An odd size gets one ASCII letter at the end: 79,999 bytes are 39,999 two-byte characters and
// one "a".
QString documentOfBytes(qsizetype bytes) {
  // "é" is two UTF-8 bytes: multi-byte characters count by their encoded length.
  return QString(bytes / 2, QChar(0xE9)) + QString(bytes % 2, QLatin1Char('a'));
}

TEST(ReaderDocuments, ThresholdCountsUtf8Bytes) {
  ReaderDocumentStore store;
  // One byte under the limit gives no address and stores nothing. The string has only 40,000
  // characters, as does the one of 80,000 bytes below, so a count of characters could not tell
  // them apart.
  EXPECT_FALSE(store.documentUrl(documentOfBytes(79'999)));
  EXPECT_EQ(store.count(), 0);
  const auto url = store.documentUrl(documentOfBytes(80'000));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), QStringLiteral("tovrin-reader"));
  EXPECT_EQ(store.document(*url)->size(), 80'000);
}

TEST(ReaderDocuments, SameDocumentSameUrl) {
  ReaderDocumentStore store;
  const QString html = documentOfBytes(100'000);
  const auto a = store.documentUrl(html);
  const auto b = store.documentUrl(html);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(store.count(), 1);
  // Different content gets a different address, and add takes it although it is far below the size
  // limit.
  EXPECT_NE(store.add(QStringLiteral("<p>other</p>")), *a);
}

TEST(ReaderDocuments, OnlyHeldDocumentsAreTrusted) {
  ReaderDocumentStore store;
  const QUrl url = store.add(QStringLiteral("<p>x</p>"));
  EXPECT_TRUE(store.isTrustedReaderDocument(url));
  QUrl upper = url;
  // The name in the address is compared without regard to case.
  upper.setPath(url.path().toUpper().replace(QStringLiteral(".HTML"), QStringLiteral(".HTML")));
  EXPECT_TRUE(store.isTrustedReaderDocument(upper));
  // The right scheme and a well-formed name are not enough: no document is held under this one.
  EXPECT_FALSE(store.isTrustedReaderDocument(QUrl(QStringLiteral("tovrin-reader:0123456789abcdef.html"))));
  EXPECT_FALSE(store.isTrustedReaderDocument(QUrl(QStringLiteral("file:///tmp/TovrinMailReader/1.html"))));
  QUrl htm = url;
  // Dropping the last letter turns ".html" into ".htm", which no longer matches.
  htm.setPath(url.path().chopped(1));
  EXPECT_FALSE(store.isTrustedReaderDocument(htm));
  store.release(url);
  EXPECT_FALSE(store.isTrustedReaderDocument(url));
  EXPECT_FALSE(store.document(url));
}

TEST(ReaderDocuments, EvictsLeastRecentlyServed) {
  // At most two documents, with a byte limit of 1 MiB that these never reach, so the count alone
  // decides.
  ReaderDocumentStore store(2, 1 << 20);
  const QUrl a = store.add(QStringLiteral("a"));
  const QUrl b = store.add(QStringLiteral("b"));
  // Without this lookup a would be the oldest and would go in place of b when c is added.
  ASSERT_TRUE(store.document(a));  // a is now the most recent
  const QUrl c = store.add(QStringLiteral("c"));
  EXPECT_TRUE(store.document(a));
  EXPECT_FALSE(store.document(b));
  EXPECT_TRUE(store.document(c));

  // Here the limit of 10 bytes decides, as the count of 8 is never reached.
  ReaderDocumentStore small(8, 10);
  const QUrl big = small.add(QString(100, QLatin1Char('x')));
  EXPECT_TRUE(small.document(big));  // the newest stays whatever its size
  // Now 101 bytes are held and the big document is no longer the newest, so it goes.
  small.add(QStringLiteral("y"));
  EXPECT_FALSE(small.document(big));
}

TEST(LinkHover, StatusTexts) {
  using LinkHover::statusText;
  EXPECT_EQ(statusText(std::nullopt), std::nullopt);
  EXPECT_EQ(statusText(QString()), std::nullopt);
  EXPECT_EQ(statusText(QStringLiteral("JavaScript:alert(1)")), QStringLiteral("javascript: (blocked link)"));
  EXPECT_EQ(statusText(QStringLiteral("file:///etc/passwd")), QStringLiteral("file: (local file link)"));
  // The media type is lowered and its parameters dropped; text/html is named, while text/plain
  // below gets the general wording.
  EXPECT_EQ(statusText(QStringLiteral("data:Text/HTML;base64,PGI+")),
            QStringLiteral("data:text/html (inline content)"));
  EXPECT_EQ(statusText(QStringLiteral("data:text/plain,hello")), QStringLiteral("data: (inline content)"));
  EXPECT_EQ(statusText(QStringLiteral("https://example.org/a?b=1")), QStringLiteral("https://example.org/a?b=1"));
  // An address that does not parse is shown as it was given.
  EXPECT_EQ(statusText(QStringLiteral("http://[bad")), QStringLiteral("http://[bad"));
  EXPECT_TRUE(LinkHover::userScriptSource().contains(QStringLiteral("tovrinmail-root")));
  EXPECT_TRUE(LinkHover::userScriptSource().contains(QLatin1String(LinkHover::handlerName)));
}

}  // namespace
}  // namespace tovrin_app
