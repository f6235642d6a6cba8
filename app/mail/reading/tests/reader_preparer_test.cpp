// The reader document cache: SHA-256 keys, LRU order, work on the pool, documents served from
// the in-memory document store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include "tovrin_app_mail_reading/html_document.hpp"
#include "tovrin_app_mail_reading/reader_preparer.hpp"
#include "tovrin_app_platform/reader_documents.hpp"
#include "wait_until.hpp"

using namespace tovrin_app;

TEST(ReaderPreparer, KeysTrimmedTextAndFitChoice) {
  ReaderHTMLPreparer preparer(4);
  // Blank input gives an empty document and takes no cache entry.
  EXPECT_EQ(preparer.readerDocument(" \n ", true), "");
  EXPECT_EQ(preparer.count(), 0u);
  const auto fit = preparer.readerDocument("<p>a</p>", true);
  const auto wide = preparer.readerDocument("<p>a</p>", false);
  EXPECT_NE(fit, wide);
  EXPECT_EQ(fit, html::makeReaderWebDocument("<p>a</p>", true));
  // The text is trimmed before the key is made, so surrounding whitespace finds the first entry
  // and builds stays at 2.
  EXPECT_EQ(preparer.readerDocument("\n  <p>a</p>  ", true), fit);
  EXPECT_EQ(preparer.builds(), 2u);
  EXPECT_EQ(preparer.count(), 2u);
  // The data: URL rule is part of the document, so of the key.
  const auto inlineOn = preparer.readerDocument("<p>a</p>", true, {true, 2097152});
  preparer.readerDocument("<p>a</p>", true, {true, 8192});
  EXPECT_NE(inlineOn, fit);
  EXPECT_EQ(inlineOn, html::makeReaderWebDocument("<p>a</p>", true, {true, 2097152}));
  EXPECT_TRUE(preparer.contains("<p>a</p>", true, {true, 8192}));
  // The limit of 8192 was built only with the flag on; the flag and the limit are both part of the
  // key.
  EXPECT_FALSE(preparer.contains("<p>a</p>", true, {false, 8192}));
  // Four builds: fit, wide and one for each of the two limits. Asking contains builds nothing.
  EXPECT_EQ(preparer.builds(), 4u);
}

TEST(ReaderPreparer, LeastRecentlyUsedGoesFirstNotTheWholeCache) {
  ReaderHTMLPreparer preparer(3);
  for (const char* h : {"<p>1</p>", "<p>2</p>", "<p>3</p>"}) preparer.readerDocument(h, true);
  // A hit renews the entry: the order from oldest is now 2, 3, 1, so adding 4 to the full cache of
  // three drops 2.
  preparer.readerDocument("<p>1</p>", true);  // now the most recent
  preparer.readerDocument("<p>4</p>", true);
  EXPECT_EQ(preparer.count(), 3u);
  EXPECT_TRUE(preparer.contains("<p>1</p>", true));
  EXPECT_FALSE(preparer.contains("<p>2</p>", true));
  EXPECT_TRUE(preparer.contains("<p>3</p>", true));
  EXPECT_TRUE(preparer.contains("<p>4</p>", true));
}

TEST(ReaderPreparer, SameLengthDifferentTextNeverShareAnEntry) {
  ReaderHTMLPreparer preparer;
  // Both texts have nine characters and the same letters. A key made from the length would hand
  // the first document to the second message.
  const auto a = preparer.readerDocument("<p>ab</p>", true);
  const auto b = preparer.readerDocument("<p>ba</p>", true);
  EXPECT_NE(a, b);
  EXPECT_NE(b.find("ba"), std::string::npos);
}

TEST(ReaderPreparer, BuildsOnThePoolAndServesFromMemory) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QThreadPool pool;
  ReaderHTMLPreparer preparer;
  ReaderDocumentStore documents;
  std::string big = "<div>" + std::string(200000, 'x') + "</div>";
  auto future = preparer.prepareDocumentUrl(pool, documents, big, true);
  app_test::settleOrAbort(future);
  // The future carries a short URL, not the document; the 200,000 letters are fetched from the
  // store by that URL.
  const QUrl url = future.result();
  EXPECT_EQ(url.scheme(), QString::fromLatin1(ReaderDocumentStore::scheme));
  const auto served = documents.document(url);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->toStdString(), html::makeReaderWebDocument(big, true));
  // Blank text gives an empty URL, so a caller must check for that before loading it.
  auto blank = preparer.prepareDocumentUrl(pool, documents, "   ", true);
  app_test::settleOrAbort(blank);
  EXPECT_TRUE(blank.result().isEmpty());
}
