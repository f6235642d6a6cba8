#pragma once
// The write routes' model operations over the running application's services: sync of one
// folder, the mail actions, sending through the outbox and meeting replies. Each answers with its
// own outcome. The getters are asked at every call (the services are made once the store is
// open); a service not made yet answers 503.

#include <functional>

#include "tovrin_app_automation/automation_router.hpp"

namespace tovrin_app {

class CalendarModel;
class MailActions;
class MailSending;
class SyncCoordinator;

struct AutomationServices {
  std::function<SyncCoordinator*()> sync;
  std::function<MailActions*()> actions;
  std::function<MailSending*()> sending;
  std::function<CalendarModel*()> calendar;
};

AutomationOperations makeAutomationOperations(AppModel& model, AutomationServices services);

}  // namespace tovrin_app
