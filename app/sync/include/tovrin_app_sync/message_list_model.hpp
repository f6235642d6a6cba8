#pragma once
// One mailbox's message list as the sync keeps it: a QAbstractListModel whose rows are immutable
// shared list rows, each only what the list needs of a message (FolderRow); the whole record stays
// in the store. A new list (a store read), or a sync step's changed rows merged into the shown
// ones, is merged with what the shown rows know of bodies in memory and diffed against the shown
// rows on a worker; the GUI thread then applies row removes, inserts, moves and changes in small
// batches, never a reset. A list that changed while the worker ran is diffed again; of several
// whole lists waiting, the newest wins, and changes waiting are kept in order on top of it.

#include <QAbstractListModel>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <vector>

#include "tovrin_app/message.hpp"
#include "tovrin_app_sync/sync_records.hpp"

namespace tovrin_app {

// What a folder's list keeps of one message: the fields its rows show, the order's keys, and
// what the sync's body and header work asks of a row. Recipients, threading headers, versions,
// bodies and the source stay in the store (a whole record was three fifths of a row's memory at
// 100,000 rows); whoever needs them reads the message from the store.
struct FolderRow {
  MessageID id;
  std::vector<MailboxID> mailboxIds;
  MailAddress from;
  std::string subject;
  std::optional<std::string> snippet;
  Instant receivedAt{};
  std::uint8_t flagBits = 0;  // bit (1 << flag) per MessageFlag set
  bool hasAttachments = false;
  bool storeHasBodyPayload = false;
  // The copy the row was made from had a body or source in memory.
  bool bodyInMemory = false;
  // As Message::needsListHeaderRepair for the copy the row was made from.
  bool needsListHeaderRepair = false;

  static FolderRow of(const Message& m);
  // Takes what this newer copy lacks and the shown row knows: its snippet, that a body is in
  // memory, that it has attachments.
  void takeFromShown(const FolderRow& shown);
  // Whether another copy of the message, taking what this shown row knows, reads as this row;
  // compared field by field, as a list read again is mostly rows that did not change.
  bool readAgainAs(const Message& m) const;
  bool readAgainAs(const FolderRow& r) const;
  bool has(MessageFlag f) const { return (flagBits >> unsigned(f)) & 1u; }
  friend bool operator==(const FolderRow&, const FolderRow&) = default;
};
using FolderRowPtr = std::shared_ptr<const FolderRow>;

class MailStore;
// A folder's display list as rows (newest first), read a page at a time so that its whole
// records never stand in memory at once: at 100,000 messages they were 130 MB beside the rows.
// `maxRows` (0: no bound) stops the read after that many of the newest. A row of `shown` (in list
// order) that the stored message reads as is taken as it is. Blocking: for a worker.
std::vector<FolderRowPtr> readFolderRows(MailStore& store, const MailboxID& id, const std::vector<FolderRowPtr>& shown,
                                         std::int64_t pageRows = 5000, std::size_t maxRows = 0);

struct ListEdit {
  enum class Kind { remove, insert, move, change };
  Kind kind = Kind::change;
  int first = 0;  // remove: first..last; insert: at first; move: from first to `to`; change: first..
  int last = 0;
  int to = 0;
  std::vector<FolderRowPtr> items;  // insert and change
};

struct ListUpdate {
  std::vector<ListEdit> edits;
  std::vector<FolderRowPtr> result;
  std::vector<MessageID> arrivedIds;  // in the result, not in the rows diffed against
  bool countDiffers = false;          // the result is not as long as the last changes said
  bool rowsPast = false;              // a bounded list: the folder holds rows past the result's last
};

// What one sync step changed in a folder's list: its listed rows (any order), the provider ids
// the folder no longer lists, and how many rows the folder lists after it (-1: not known).
struct ListChanges {
  std::vector<MessagePtr> rows;
  std::vector<std::string> removedProviderMessageIds;
  std::int64_t expectedCount = -1;
};

// `rows` (newest first) with every changed or removed id dropped and the changed rows merged in
// by received time, newest first, ties by descending provider id (as the store lists them).
std::vector<FolderRowPtr> applyListChanges(const std::vector<FolderRowPtr>& rows, const ListChanges& changes);

// What the caller knows of the shown rows: `distinct` when no id stands twice among them (rows a
// previous update left), which lets lists that differ in one place be diffed by position.
enum class ShownRows { mayRepeat, distinct };

// Duplicates dropped (first kept); what the new copy lacks and the shown row knows (the snippet,
// a body in memory, attachments) taken from the shown row; unchanged messages keep their shown
// row object.
ListUpdate planListUpdate(const std::vector<FolderRowPtr>& shown, const std::vector<Message>& incoming,
                          ShownRows rows = ShownRows::mayRepeat);
ListUpdate planListUpdate(const std::vector<FolderRowPtr>& shown, const std::vector<MessagePtr>& incoming,
                          ShownRows rows = ShownRows::mayRepeat);
// The same for list rows: one that is the shown object stays as it is, a new one is taken
// uncopied.
ListUpdate planListUpdate(const std::vector<FolderRowPtr>& shown, const std::vector<FolderRowPtr>& incoming,
                          ShownRows rows = ShownRows::mayRepeat);

class MailboxMessageList : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class Role {
    providerMessageId = Qt::UserRole + 1,
    subject,
    senderName,
    senderEmail,
    receivedAt,
    isRead,
    isStarred,
    snippet,
    hasAttachments,
  };
  // How many edits are applied per turn of the event loop.
  static constexpr std::size_t kEditsPerTurn = 200;

  MailboxMessageList(QThreadPool& pool, QObject* parent = nullptr);
  ~MailboxMessageList() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<FolderRowPtr>& rows() const { return rows_; }
  bool hasList() const { return hasList_; }
  // At most this many rows, the newest (0: no bound): lists, changes and arrivals past them are
  // dropped, so a large folder's list holds its first page, never the whole folder. Once the
  // folder held more than the list, a row that comes in below the list's last row (one above it
  // went) is no arrival: it was in the folder all along.
  void setRowLimit(std::size_t rows) { rowLimit_ = rows; }
  std::size_t rowLimit() const { return rowLimit_; }
  // How many rows the list holds for a folder of `folderCount` messages: all of them, or the
  // newest rowLimit().
  std::size_t rowsFor(std::int64_t folderCount) const;
  // Replaces the list (newest first); `done` runs on the GUI thread once this list (or a newer
  // one) is shown, with the ids that arrived and whether a list was shown before.
  using Done = std::function<void(const std::vector<MessageID>& arrived, bool hadPriorList)>;
  void replace(std::vector<Message> incoming, Done done = {});
  void replaceShared(std::vector<MessagePtr> incoming, Done done = {});
  void replaceRows(std::vector<FolderRowPtr> incoming, Done done = {});
  // Applies one step's changes on top of the shown rows (or of a list still waiting), in the
  // order given; emits countDiffers when the rows then differ in number from the changes' count.
  // Changes that replace shown rows in their places or add rows new to the list, and remove
  // none the list holds, with nothing waiting, are applied at once and `done` runs before this
  // returns.
  void applyChanges(ListChanges changes, Done done = {});
  // Replaces one shown message's row (a body loaded) without a diff.
  void updateMessage(const Message& message);
  bool busy() const { return running_; }

 signals:
  void listApplied();
  // Changes left the list at another length than the folder's: it is to be read again.
  void countDiffers();

 private:
  struct Request {
    std::shared_ptr<const std::vector<Message>> incoming;
    std::shared_ptr<const std::vector<MessagePtr>> shared;    // instead of `incoming`
    std::shared_ptr<const std::vector<FolderRowPtr>> listed;  // instead of both
    bool listReachedLimit = false;  // the whole list above had rowLimit_ rows or more
    // Applied in order on top of the list above, or of the shown rows when there is none.
    std::vector<std::shared_ptr<const ListChanges>> changes;
    std::vector<Done> done;
  };
  void enqueue(std::shared_ptr<Request> request, Done done);
  // An older request goes before whatever waits: a whole list waiting wins over it, changes
  // waiting are applied after it.
  void requeue(std::shared_ptr<Request> older);
  // Applies changes that replace rows in their places or add new ones at once, without the
  // worker; answers false, changing nothing, when they need the worker's road.
  bool applyChangesAtOnce(const ListChanges& changes, const Done& done);
  void startNext();
  void applyFrom(std::shared_ptr<ListUpdate> update, std::size_t next, quint64 version, std::shared_ptr<Request> request,
                 bool hadPriorList);
  void applyEdit(const ListEdit& edit);

  QThreadPool& pool_;
  std::vector<FolderRowPtr> rows_;
  std::size_t rowLimit_ = 0;
  bool rowsPast_ = false;  // the folder holds rows past the last one shown
  bool hasList_ = false;
  quint64 version_ = 0;
  bool running_ = false;
  std::shared_ptr<Request> waiting_;
  // The shown rows' provider ids by hash, for telling new rows apart without a walk; rebuilt
  // after the worker's road changed the rows.
  struct IdTable;
  std::unique_ptr<IdTable> ids_;
  bool idsStale_ = true;
};

}  // namespace tovrin_app
