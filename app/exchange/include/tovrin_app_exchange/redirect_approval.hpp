#pragma once
// The person's answer to an Exchange autodiscover redirect to another server: the discovery,
// which runs on the core pool, asks and waits (bounded); the question is shown on the GUI
// thread, one at a time, naming both hosts. Only https targets of another origin reach it
// (the autodiscover service follows nothing else). Never waits on the GUI thread.
//
// States of one question: queued -> shown -> answered (allowed or refused) | abandoned (the
// wait ran out, or this object went): the discovery then takes it as refused.

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace tovrin_app {

class ExchangeRedirectApproval : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool asking READ asking NOTIFY changed)
  Q_PROPERTY(QString fromHost READ fromHost NOTIFY changed)
  Q_PROPERTY(QString toHost READ toHost NOTIFY changed)
  Q_PROPERTY(QString question READ question NOTIFY changed)

 public:
  // Long enough to read and decide; a question nobody answers refuses the redirect.
  static constexpr std::chrono::milliseconds kDefaultWait = std::chrono::minutes(5);

  explicit ExchangeRedirectApproval(QObject* parent = nullptr, std::chrono::milliseconds wait = kDefaultWait);
  ~ExchangeRedirectApproval() override;

  // For AutodiscoverOptions::approveRedirect: safe to call after this object has gone (refused).
  std::function<bool(const QUrl& from, const QUrl& to)> callback() const;

  bool asking() const { return !questions_.empty(); }
  QString fromHost() const;
  QString toHost() const;
  QString question() const;
  // The shown question's answer; the next one, if any, is shown.
  Q_INVOKABLE void answer(bool allowed);
  // Quitting: every question asked, shown or still on its way, is refused at once, and later
  // ones are refused without asking, so no discovery holds the quit up.
  void refuseAll();

 signals:
  void changed();

 private:
  struct Pending;
  struct Shared;
  void enqueue(std::shared_ptr<Pending> pending);
  void dropAbandoned();
  void settleAll();
  std::shared_ptr<Shared> shared_;
  std::deque<std::shared_ptr<Pending>> questions_;
};

struct AutodiscoverOptions;
class ExchangeAutodiscoverService;

// The running application's Exchange discovery: a redirect to another server is asked through
// `approval` (the question the window shows), and quitting the application refuses every
// question still asked, so no discovery holds the quit up.
std::shared_ptr<ExchangeAutodiscoverService> autodiscoverAskingThrough(ExchangeRedirectApproval& approval,
                                                                       AutodiscoverOptions options);
std::shared_ptr<ExchangeAutodiscoverService> autodiscoverAskingThrough(ExchangeRedirectApproval& approval);

}  // namespace tovrin_app
