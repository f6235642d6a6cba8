#pragma once
// A started application model over a fresh store holding the given accounts, with the shared
// settings, data and cache folders inside one throw-away folder, for the settings view tests.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "tovrin_app_adapters/core_mail_store.hpp"
#include "tovrin_app_model/app_model.hpp"
#include "no_secrets.hpp"
#include "wait_bound.hpp"

namespace view_test {

struct ModelProfile {
  std::unique_ptr<tovrin_app::Preferences> preferences;
  std::unique_ptr<tovrin_app::AppModel> model;

  // False when the model did not finish starting within a minute. `beforeStart` makes what
  // hooks into start-up.
  bool start(const QTemporaryDir& dir, const std::vector<tovrin_app::Account>& accounts,
             const std::function<void()>& beforeStart = {}) {
    using namespace tovrin_app;
    // The shared settings file and the caches go to the throw-away folder.
    qputenv("XDG_CONFIG_HOME", dir.filePath("xdg-config").toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath("xdg-data").toUtf8());
    qputenv("XDG_CACHE_HOME", dir.filePath("xdg-cache").toUtf8());
    preferences = std::make_unique<Preferences>(dir.filePath("config/TovrinMail.json"));
    AppModelOptions o;
    o.databasePath = dir.filePath("tovrinmail.sqlite");
    o.preferences = preferences.get();
    o.openStore = [](const std::string& path) -> std::shared_ptr<MailStore> {
      return std::make_shared<CoreMailStore>(path, std::make_shared<NoSecrets>());
    };
    {
      CoreMailStore store(dir.filePath("tovrinmail.sqlite").toStdString(), std::make_shared<NoSecrets>());
      store.migrate();
      for (const Account& a : accounts) store.upsertAccount(a);
    }
    model = std::make_unique<AppModel>(std::move(o));
    if (beforeStart) beforeStart();
    QSignalSpy started(model.get(), &AppModel::bootstrapFinished);
    model->start();
    return started.wait(app_test::kWaitBound);
  }
};

}  // namespace view_test
