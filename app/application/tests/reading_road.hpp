#pragma once
// The application started as main() wires its reading: the reading road made once the store is
// open, and the body runs' loads going through it.

#include <QFuture>

#include <memory>
#include <vector>

#include "test_application.hpp"
#include "tovrin_app_mail_reading/mail_reading.hpp"
#include "tovrin_app_mail_reading/model_reading.hpp"

namespace app_test {

// Starts `app` with its reading road kept in `reading` (made once, at the first start). False
// when start-up did not finish.
inline bool startWithReadingRoad(TestApplication& app, std::unique_ptr<MailReading>& reading) {
  return app.start(nullptr, {}, [&app, &reading] {
    app.model->addStartupHook(AppModel::StartupStage::ready, [&app, &reading](AppModel& m) {
      if (!reading) {
        reading = makeModelMailReading(m, providerFetchHooks(app.accounts->providerRegistry()));
        app.services->sync().setBodyPrefetch([r = reading.get()](const MessageID& id, const Message& row) {
          return r->persistFullMessageBodyToStore(id, row);
        });
        app.services->sync().setStoredBodiesLoad(
            [r = reading.get()](const std::vector<MessageID>& ids) { return r->hydrateMessageBodiesFromStore(ids); });
      }
      return QtFuture::makeReadyFuture();
    });
  });
}

}  // namespace app_test
