#pragma once
// Due mail follow-ups for the strip and the centre window: the follow-up queue's alerts as rows
// (subject, sender, the follow-up time), the shown one, and snooze and "Clear follow-up" through
// the follow-up queue. The queue comes from setSharedFollowUps (the application's).

#include <QtQml/qqmlregistration.h>

#include <QPointer>

#include "tovrin_app/presentation.hpp"
#include "tovrin_app_ui_reminders/task_reminder_overlay.hpp"

namespace tovrin_app {

class MailFollowUps;

class MailFollowUpOverlay : public ReminderQueueOverlay {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit MailFollowUpOverlay(QObject* parent = nullptr);
  explicit MailFollowUpOverlay(MailFollowUps* followUps, QObject* parent = nullptr);

  // Must be called before the views are made; the queue outlives them.
  static void setSharedFollowUps(MailFollowUps* followUps);
  static MailFollowUps* sharedFollowUps();

  // The sender's name, else the address.
  static QString senderText(const Message& message);
  // The follow-up time with an abbreviated date, and with the complete date; "" without one.
  static QString shortTime(const Message& message);
  static QString longTime(const Message& message);

 protected:
  std::vector<Entry> modelOrder() const override;
  std::vector<Entry> displayOrder() const override;
  std::optional<Entry> shown() const override;
  void show(const std::string& key) override;
  void snoozeOne(const std::string& key, int minutes) override;
  void dismissOne(const std::string& key) override;
  void snoozeMany(const std::vector<std::string>& keys, int minutes) override;
  void dismissMany(const std::vector<std::string>& keys) override;

 private:
  QPointer<MailFollowUps> followUps_;
};

}  // namespace tovrin_app
