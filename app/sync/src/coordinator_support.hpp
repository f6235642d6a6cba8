#pragma once
// Small helpers of the coordinator's continuations (private).

#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <memory>
#include <type_traits>

#include "tovrin_app_platform/future_support.hpp"
#include "tovrin_app_sync/execution_queue.hpp"
#include "tovrin_app_sync/message_list_model.hpp"
#include "tovrin_app_sync/sync_coordinator.hpp"

namespace tovrin_app::coordinator {

// A folder's list as the coordinator keeps it: its newest rows, read in pages of as many.
inline std::vector<FolderRowPtr> readListRows(MailStore& store, const MailboxID& id, const std::vector<FolderRowPtr>& shown) {
  return readFolderRows(store, id, shown, SyncCoordinator::kListRows, SyncCoordinator::kListRows);
}

using futures::describe;
using futures::finishWith;
using futures::startedPromise;

inline void finishVoid(const std::shared_ptr<QPromise<void>>& promise) { promise->finish(); }

// A future cancelled without a result was dropped by the closing queue.
template <class T>
std::exception_ptr failureOf(QFuture<T>& future) {
  if (auto error = futures::failureOf(future)) return error;
  if (future.isCanceled() && future.resultCount() == 0) {
    if constexpr (!std::is_void_v<T>) return std::make_exception_ptr(ExecutionQueueClosed());
  }
  return nullptr;
}

inline bool isBenignCancellation(std::exception_ptr error) { return isQueueClosed(error); }

}  // namespace tovrin_app::coordinator
