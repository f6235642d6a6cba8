// The callback handle map and the entry points the core calls. Every entry is noexcept: an
// exception never unwinds into the core; it becomes status 1 (an EwsHttpBridgeError of the HTTP
// entries) or status 2 with the error's text.
#include "tovrin_bindings/callback.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "tovrin_bindings/errors.hpp"

namespace tovrin_bindings {

// ---- CallbackHandleMap ----------------------------------------------------------------------

CallbackHandleMap& CallbackHandleMap::shared() {
  // A local static is initialised once even when several threads arrive together, so all of them
  // get the same map.
  static CallbackHandleMap* map = new CallbackHandleMap();  // never destroyed: the core may free late
  return *map;
}

// The stored shared_ptr keeps the object alive until remove() is called with its handle. The
// counter advances under the lock, so inserting one object twice gives two entries: with
// currentHandle_ at 7 the calls return 7 and 8, and each has to be removed on its own.
std::uint64_t CallbackHandleMap::insert(std::shared_ptr<AccountSecretsCallback> obj) {
  std::lock_guard guard(lock_);
  const std::uint64_t handle = currentHandle_++;
  map_.emplace(handle, std::move(obj));
  return handle;
}

// Returns its own shared_ptr, copied under the lock, so a running entry keeps its object even if
// another thread removes the handle meanwhile.
std::shared_ptr<AccountSecretsCallback> CallbackHandleMap::get(std::uint64_t handle) const {
  std::lock_guard guard(lock_);
  auto it = map_.find(handle);
  if (it == map_.end()) throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedStaleHandle);
  return it->second;
}

void CallbackHandleMap::remove(std::uint64_t handle) {
  // Declared before the locked block so that it outlives the guard. A destructor that itself
  // inserts or removes a handle would otherwise ask for lock_ while this thread holds it.
  std::shared_ptr<AccountSecretsCallback> released;
  {
    std::lock_guard guard(lock_);
    auto it = map_.find(handle);
    if (it == map_.end()) throw InterfaceInternalError(InterfaceInternalError::Case::unexpectedStaleHandle);
    // Moved out before the erase, which then destroys an empty pointer and not the object.
    released = std::move(it->second);
    map_.erase(it);
  }
  // The object may end here, outside the lock.
}

std::size_t CallbackHandleMap::size() const {
  std::lock_guard guard(lock_);
  return map_.size();
}

// ---- Entry points ---------------------------------------------------------------------------

namespace {

void failWithText(TovrinCoreCallStatus* status, std::string_view text) noexcept {
  // The code is set first and needs no memory: if the text cannot be lowered, the core still sees
  // a failure, with an empty error buffer. Otherwise release() leaves the buffer to the core.
  status->code = 2;
  try {
    status->error_buf = coreBufferFrom(text).release();
  } catch (...) {
    status->error_buf = TovrinCoreBuffer{0, 0, nullptr};
  }
}

void failWithRequestError(TovrinCoreCallStatus* status, const EwsHttpBridgeError& e) noexcept {
  try {
    // The buffer is built before the code becomes 1, so status 1 comes with a typed payload. If
    // lowering throws, the error goes out as status 2 with its description.
    status->error_buf = lowerWhole([&](Writer& w) { writeBridgeError(w, e); }).release();
    status->code = 1;
  } catch (...) {
    failWithText(status, e.what());
  }
}

// Runs one entry's work; `typedErrors` for the HTTP entries, whose EwsHttpBridgeError the core
// takes as a typed error.
template <class Work>
void guarded(TovrinCoreCallStatus* status, bool typedErrors, Work&& work) noexcept {
  // On success the status is left as the core passed it. InterfaceInternalError derives from
  // std::exception, so its handler must stand before the general one, or the case name would be
  // lost.
  try {
    work();
  } catch (const EwsHttpBridgeError& e) {
    if (typedErrors) {
      failWithRequestError(status, e);
    } else {
      failWithText(status, e.what());
    }
  } catch (const InterfaceInternalError& e) {
    // A case without payload is described by its name.
    failWithText(status, e.errorCase() == InterfaceInternalError::Case::corePanic
                             ? std::string_view(e.message())
                             : std::string_view(InterfaceInternalError::caseName(e.errorCase())));
  } catch (const std::exception& e) {
    failWithText(status, e.what());
  } catch (...) {
    failWithText(status, "unknown error in an AccountSecretsCallback implementation");
  }
}

void loadSecretEntry(TovrinCallbackHandle handle, TovrinString key, TovrinCoreBuffer* result,
                     TovrinCoreCallStatus* status) noexcept {
  // Owned before anything can throw: when the handle is stale, get() throws ahead of the lift and
  // this destructor still frees the key.
  OwnedBuffer keyBuffer(key);
  // The result is assigned after the lookup, the call and the lowering have all succeeded; on a
  // failure *result keeps what the core put there. A secret that does not exist is a success, sent
  // as an absent optional.
  guarded(status, false, [&] {
    auto object = CallbackHandleMap::shared().get(handle);
    const std::string k = liftString(std::move(keyBuffer));
    *result = lowerOptionalString(object->loadSecret(k)).release();
  });
}

void loadConfigEntry(TovrinCallbackHandle handle, TovrinString key, TovrinCoreBuffer* result,
                     TovrinCoreCallStatus* status) noexcept {
  OwnedBuffer keyBuffer(key);
  guarded(status, false, [&] {
    auto object = CallbackHandleMap::shared().get(handle);
    const std::string k = liftString(std::move(keyBuffer));
    *result = lowerOptionalString(object->loadConfig(k)).release();
  });
}

void ewsHttpPostEntry(TovrinCallbackHandle handle, TovrinString endpoint, TovrinString soapAction,
                      TovrinString envelopeXml, TovrinString authorization, TovrinCoreBuffer* result,
                      TovrinCoreCallStatus* status) noexcept {
  // Each lift takes one buffer and frees it. If lifting the third text throws, a and b are already
  // empty, c was moved into the failing lift, and d is freed by its destructor.
  OwnedBuffer a(endpoint), b(soapAction), c(envelopeXml), d(authorization);
  guarded(status, true, [&] {
    auto object = CallbackHandleMap::shared().get(handle);
    const std::string endpointText = liftString(std::move(a));
    const std::string actionText = liftString(std::move(b));
    const std::string envelopeText = liftString(std::move(c));
    const std::string authorizationText = liftString(std::move(d));
    *result = lowerString(object->ewsHttpPost(endpointText, actionText, envelopeText, authorizationText)).release();
  });
}

void easHttpPostEntry(TovrinCallbackHandle handle, TovrinString activeSyncUrl, TovrinString command,
                      TovrinBytes wbxmlBody, TovrinCoreBuffer* result, TovrinCoreCallStatus* status) noexcept {
  OwnedBuffer a(activeSyncUrl), b(command), c(wbxmlBody);
  guarded(status, true, [&] {
    auto object = CallbackHandleMap::shared().get(handle);
    const std::string url = liftString(std::move(a));
    const std::string commandText = liftString(std::move(b));
    // WBXML is binary, so the body and the answer cross as plain bytes and not as texts.
    const Bytes body = liftData(std::move(c));
    const Bytes answer = object->easHttpPost(url, commandText, body);
    *result = lowerData(answer).release();
  });
}

void bearerHttpRequestEntry(TovrinCallbackHandle handle, TovrinString method, TovrinString url,
                            TovrinString bearerToken, TovrinOptionalBytes body, TovrinString contentType,
                            TovrinOptionalString prefer, TovrinCoreBuffer* result,
                            TovrinCoreCallStatus* status) noexcept {
  OwnedBuffer a(method), b(url), c(bearerToken), d(body), e(contentType), f(prefer);
  guarded(status, true, [&] {
    auto object = CallbackHandleMap::shared().get(handle);
    const std::string methodText = liftString(std::move(a));
    const std::string urlText = liftString(std::move(b));
    const std::string token = liftString(std::move(c));
    // No body and an empty body stay distinct: tag 0 gives nullopt, tag 1 with length 0 gives an
    // empty Bytes. Another tag or leftover bytes throw InterfaceInternalError, which goes out as
    // status 2 even though this entry has typed errors.
    const auto bodyBytes = liftWhole(std::move(d), [](Reader& r) { return readOptionalData(r); });
    const std::string type = liftString(std::move(e));
    const auto preferText = liftOptionalString(std::move(f));
    const auto response = object->bearerHttpRequest(methodText, urlText, token, bodyBytes, type, preferText);
    *result = lowerRecord(response).release();
  });
}

std::int8_t connectionLogEnabledEntry(TovrinCallbackHandle handle, TovrinCoreCallStatus* status) noexcept {
  // Stays 0 when the lookup or the implementation throws, so a failed query returns 0 together
  // with status 2.
  std::int8_t enabled = 0;
  // The temporary shared_ptr from get() lives to the end of the full expression, which covers the
  // call.
  guarded(status, false, [&] { enabled = CallbackHandleMap::shared().get(handle)->connectionLogEnabled() ? 1 : 0; });
  return enabled;
}

void connectionLogEntry(TovrinCallbackHandle handle, TovrinString channel, TovrinString line,
                        TovrinCoreCallStatus* status) noexcept {
  OwnedBuffer a(channel), b(line);
  guarded(status, false, [&] {
    auto object = CallbackHandleMap::shared().get(handle);
    const std::string channelText = liftString(std::move(a));
    const std::string lineText = liftString(std::move(b));
    object->connectionLog(channelText, lineText);
  });
}

// This entry has no status to report through, so a handle that is absent, for example on a second
// release, is printed and the process carries on.
void freeEntry(TovrinCallbackHandle handle) noexcept {
  try {
    CallbackHandleMap::shared().remove(handle);
  } catch (...) {
    std::printf("AccountSecretsCallback: handle %llu was missing from the handle map when the core released it\n",
                static_cast<unsigned long long>(handle));
    std::fflush(stdout);
  }
}

// The initialisers are positional and must follow the field order of the table type, where
// freeEntry comes before the two log entries. loadSecretEntry and loadConfigEntry have the same
// signature, so swapping them would still compile.
const TovrinAccountSecretsCallbackVTable kTable{loadSecretEntry,        loadConfigEntry,           ewsHttpPostEntry,
                                                easHttpPostEntry,       bearerHttpRequestEntry,    freeEntry,
                                                connectionLogEnabledEntry, connectionLogEntry};

}  // namespace

// The table has static storage, so the reference stays valid while the core holds on to it.
const TovrinAccountSecretsCallbackVTable& accountSecretsCallbackTable() noexcept { return kTable; }

}  // namespace tovrin_bindings
