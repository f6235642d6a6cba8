// How many whole copies of a large message's source the reading road makes: every allocation of
// this program as large as the source is counted while the road fetches, stores and shows one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <map>

#include "tovrin_app/json.hpp"
#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_adapters/providers.hpp"
#include "tovrin_bindings/objects.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/mime_parser.hpp"
#include "tovrin_test/temp_dir.hpp"
#include "large_allocations.hpp"
#include "wait_until.hpp"

using namespace large_allocations;
using namespace tovrin_app;

namespace {

// A short text body and an attachment of 3 MB, base64 in lines of 76.
std::string largeSource() {
  std::string lines;
  std::uint32_t seed = 2463534242u;
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int line = 0; line < 55000; ++line) {
    for (int k = 0; k < 76; ++k) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      lines += kAlphabet[seed % 64];
    }
    lines += "\r\n";
  }
  return "From: Scanner <scanner@work.test>\r\nTo: me@work.test\r\nSubject: Large scan\r\n"
         "Message-ID: <large@work.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"large\"\r\n\r\n--large\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nLARGE-SCAN-MARKER attached.\r\n--large\r\n"
         "Content-Type: application/pdf; name=\"scan.pdf\"\r\nContent-Disposition: attachment; filename=\"scan.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         lines + "--large--\r\n";
}

class LargeMessageCopies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "large_message_copies_test";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
  }

  // A store file in `dir` with the test's account.
  static std::shared_ptr<CoreMailStore> storeWithAccount(const tovrin_test::TempDir& dir) {
    auto store = std::make_shared<CoreMailStore>((dir.path() / "tovrinmail.sqlite").string(), nullptr);
    Account account;
    account.id = accountId;
    account.providerType = ProviderType::imapSmtp;
    account.displayName = "Tester";
    account.emailAddress = "me@work.test";
    store->upsertAccount(account);
    return store;
  }
  // The message opened for reading, with allocations of at least `watched` bytes counted from
  // then until the reading and its pool are done.
  static std::optional<Message> loadWatched(const std::shared_ptr<CoreMailStore>& store, const MailReading::Hooks& h,
                                            const MessageID& id, std::size_t watched) {
    QThreadPool pool;
    std::optional<Message> loaded;
    {
      MailReading reading(store, pool, h);
      watch(watched);
      auto future = reading.loadForReading(id);
      app_test::settleOrAbort(future);
      loaded = future.result();
      EXPECT_TRUE(pool.waitForDone(app_test::kWaitBound));
      QCoreApplication::processEvents();
      gWatchedSize = 0;
    }
    return loaded;
  }
  // Hooks whose lists are `lists`: the reader finds its rows there and updates them.
  static MailReading::Hooks shownIn(std::map<std::string, Message>& lists) {
    MailReading::Hooks h;
    h.messageById = [&lists](const MessageID& id) -> std::optional<Message> {
      auto it = lists.find(id.storageKey());
      if (it == lists.end()) return std::nullopt;
      return it->second;
    };
    h.applyBodyUpdate = [&lists](const Message& m) {
      auto it = lists.find(m.id.storageKey());
      if (it != lists.end()) it->second = MailReading::withBodyFieldsOf(it->second, m);
    };
    return h;
  }
  // The listed row of the large message.
  static Message largeRow() {
    Message row(accountId, "large-1");
    row.subject = "Large scan";
    row.mailboxIds = {MailboxID(accountId, "INBOX")};
    return row;
  }

  static inline const AccountID accountId{*Uuid::parse("0000000B-0000-4000-8000-00000000000B")};
  static inline QCoreApplication* app = nullptr;
};

}  // namespace

// The message is fetched, moved into the copy that is stored, and once stored, what the lists, the reader and its page keep is the text with an empty source.
TEST_F(LargeMessageCopies, AFetchedLargeMessageIsCopiedAtMostOnceAndKeptWithoutItsSource) {
  tovrin_test::TempDir dir;
  auto store = storeWithAccount(dir);

  const std::string raw = largeSource();
  Message row = largeRow();
  std::map<std::string, Message> lists{{row.id.storageKey(), row}};

  std::size_t committedSource = 0;
  MailReading::Hooks h = shownIn(lists);
  h.hasMailProvider = [](const AccountID&) { return true; };
  h.fetchFullMessage = [&raw, &row](const MessageID&) {
    Message fetched = row;
    fetched.rawRFC822 = Bytes(raw.begin(), raw.end());
    return fetched;
  };
  // The store's write is its own matter: here it only notes the source it was given.
  h.commitBody = [&committedSource](MailStore&, const Message& m) {
    committedSource = m.rawRFC822 ? m.rawRFC822->size() : 0;
    return true;
  };
  const std::optional<Message> loaded = loadWatched(store, h, row.id, raw.size());

  EXPECT_EQ(committedSource, raw.size()) << "the store was not given the whole source";
  // The fetch's own copy; the parse's buffer is the core's own (the core reads it in place):
  // none of the message itself.
  EXPECT_LE(gLargeAllocations.load(), 1) << "whole copies of the source made on the reading road";
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->bodyPlain);
  EXPECT_NE(loaded->bodyPlain->find("LARGE-SCAN-MARKER"), std::string::npos);
  ASSERT_EQ(loaded->attachments.size(), 1u);
  EXPECT_EQ(loaded->attachments[0].filename, "scan.pdf");
  EXPECT_TRUE(loaded->attachments[0].partIndex);
  // Complete for reading: the attachment is a part of the stored source, read when opened.
  EXPECT_TRUE(MailReading::isCompleteForReading(*loaded));
  ASSERT_TRUE(loaded->rawRFC822);
  EXPECT_TRUE(loaded->rawRFC822->empty()) << "the reader keeps the source";
  const Message& listed = lists.at(row.id.storageKey());
  EXPECT_TRUE(!listed.rawRFC822 || listed.rawRFC822->empty()) << "the lists keep the source";
}

// Opened while the folder's sync fetches it: the reader waits for that fetch and reads the stored
// text, making no copy of the source of its own; when the sync's fetch stored nothing, it
// fetches the message itself, once.
TEST_F(LargeMessageCopies, AMessageTheSyncIsFetchingIsNotFetchedASecondTime) {
  struct Case {
    const char* name;
    bool syncStores;
    int fetches;
    std::optional<int> largeAllocations;  // at most; the reader's own fetch and store write are counted elsewhere
  };
  const Case cases[] = {{"the sync stores it", true, 0, 0}, {"the sync's fetch fails", false, 1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tovrin_test::TempDir dir;
    auto store = storeWithAccount(dir);

    const std::string raw = largeSource();
    Message row = largeRow();
    store->upsertMessage(row);
    std::map<std::string, Message> lists{{row.id.storageKey(), row}};
    const auto fetchedCopy = [&raw, &row] {
      Message fetched = row;
      fetched.rawRFC822 = Bytes(raw.begin(), raw.end());
      return fetched;
    };

    MailReading::Hooks h = shownIn(lists);
    std::atomic<int> fetches{0};
    h.mailFetcher = [&](const AccountID&) -> std::function<Message(const MessageID&)> {
      return [&](const MessageID&) {
        ++fetches;
        return fetchedCopy();
      };
    };
    h.syncFetches = [&](const AccountID&) {
      MailReading::SyncFetches syncs;
      syncs.awaitOrClaim = [&](const MessageID&) {
        if (c.syncStores) {
          // The sync's own fetch and write, not counted: only the reader's copies are.
          const std::size_t watched = gWatchedSize.exchange(0);
          Message synced = row;
          MailReading::integrateFetchedFullMail(synced, fetchedCopy());
          synced.storeHasBodyPayload = true;
          store->commitMessageBody(synced);
          watch(watched);
        }
        return true;
      };
      return syncs;
    };
    const std::optional<Message> loaded = loadWatched(store, h, row.id, raw.size());

    EXPECT_EQ(fetches.load(), c.fetches);
    if (c.largeAllocations) {
      EXPECT_LE(gLargeAllocations.load(), *c.largeAllocations) << "whole copies of the source made by the reader";
    }
    ASSERT_TRUE(loaded && loaded->bodyPlain);
    EXPECT_NE(loaded->bodyPlain->find("LARGE-SCAN-MARKER"), std::string::npos);
    ASSERT_EQ(loaded->attachments.size(), 1u);
    EXPECT_EQ(loaded->attachments[0].filename, "scan.pdf");
    EXPECT_TRUE(MailReading::isCompleteForReading(*loaded));
    EXPECT_TRUE(!loaded->rawRFC822 || loaded->rawRFC822->empty()) << "the reader keeps the source";
    // Whole in the store: the attachment opens from the stored source.
    const auto stored = store->loadMessage(row.id).value();
    ASSERT_TRUE(stored.rawRFC822);
    EXPECT_EQ(stored.rawRFC822->size(), raw.size());
  }
}

// A body written to the store crosses to the core as a JSON text with the source in base64: the
// text is let go once it is in the core's buffer, and the core reads that buffer in place, so
// the text, its copies and the source decoded from it are never held together.
TEST_F(LargeMessageCopies, ABodyWriteHoldsOneTextOfTheSourceAtATime) {
  tovrin_test::TempDir dir;
  auto store = storeWithAccount(dir);
  const std::string raw = largeSource();
  Message row = largeRow();
  store->upsertMessage(row);
  Message fetched = row;
  fetched.rawRFC822 = Bytes(raw.begin(), raw.end());
  Message body = row;
  MailReading::integrateFetchedFullMail(body, std::move(fetched));
  body.storeHasBodyPayload = true;

  watch(raw.size());
  ASSERT_TRUE(store->commitMessageBody(body));
  gWatchedSize = 0;
  // The text is 4/3 of the source: one of them with room to spare, never two.
  EXPECT_LE(gLargeBytesPeak.load(), std::int64_t(raw.size() * 2)) << "the text and its copies held together";
  const auto stored = store->loadMessage(row.id).value();
  ASSERT_TRUE(stored.rawRFC822);
  EXPECT_EQ(stored.rawRFC822->size(), raw.size());
  EXPECT_TRUE(std::equal(stored.rawRFC822->begin(), stored.rawRFC822->end(), raw.begin()));
}

// A fetched message comes from the core as a JSON answer with its source in base64: its source
// is decoded straight from the text and taken out of it before the rest is parsed, so the text,
// a tree holding the source again and its bytes are never all held at once.
TEST_F(LargeMessageCopies, AFetchedAnswerIsReadHoldingAtMostItsTextAndTheSourcesBytes) {
  class Session final : public tovrin_bindings::CoreMailSessionProtocol {
   public:
    explicit Session(std::string answer) : answer_(std::move(answer)) {}
    tovrin_bindings::CoreText fetchMessageJson(const std::string&) const override { return answer_; }
    void deleteMessageJson(const std::string&) const override {}
    std::string invokeJson(const std::string&, const std::string&) const override { return "null"; }
    std::string listMailboxesJson() const override { return "[]"; }
    void moveMessageJson(const std::string&, const std::string&) const override {}
    std::string sendMessageJson(const std::string&) const override { return "null"; }
    std::string syncMailboxJson(const std::string&, const std::optional<std::string>&) const override {
      return "null";
    }
    void updateFlagsJson(const std::string&, const std::string&) const override {}

   private:
    std::string answer_;
  };
  const std::string raw = largeSource();
  Message sent(accountId, "large-2");
  sent.subject = "Large scan";
  sent.rawRFC822 = Bytes(raw.begin(), raw.end());
  const std::string answer = toJson(sent);
  sent.rawRFC822.reset();
  CoreMailProvider provider(accountId, std::make_shared<Session>(answer));
  const std::int64_t text = std::int64_t(answer.size());
  watch(raw.size());
  const Message read = provider.fetchMessage(sent.id);
  const std::int64_t peak = gLargeBytesPeak.load();
  gWatchedSize = 0;
  ASSERT_TRUE(read.rawRFC822);
  EXPECT_TRUE(std::equal(read.rawRFC822->begin(), read.rawRFC822->end(), raw.begin(), raw.end()));
  // The answer's text and the source's bytes, at most.
  EXPECT_LE(peak, text + std::int64_t(raw.size()) + text / 16) << "held " << peak / 1024 << " KB for an answer of " << text / 1024
                                        << " KB and a source of " << raw.size() / 1024 << " KB";
}
