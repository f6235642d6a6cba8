#pragma once
// Sign-in's own network thread: token, profile and user-info requests and the loopback
// listener run on it; callers (a core pool thread, the token worker, a sign-in task) wait for
// the answer with a bound. Never called from the GUI thread. Redirects are never followed, so a
// token or password never goes to a host it was not meant for.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrin_app::signin_net {

struct HttpCall {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct HttpResult {
  int status = 0;  // 0: no HTTP answer (see networkError)
  QByteArray body;
  std::optional<std::string> retryAfter;  // the Retry-After header, when sent
  int networkError = 0;                   // QNetworkReply::NetworkError
  std::string errorText;
};

// Sends over https only (plain http fails before anything is sent) and waits for the answer.
// Transport failures come back in the result, not as exceptions; a wait past the bound throws
// NetworkError(TimeoutError).
HttpResult send(const HttpCall& call);

// The QObject that lives on the network thread, for objects that must live there.
QObject* context();
// Runs `job` on the network thread and waits for it (inline when already there).
void runOnNetworkThread(const std::function<void()>& job);

}  // namespace tovrin_app::signin_net
