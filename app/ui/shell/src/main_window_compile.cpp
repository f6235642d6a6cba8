/*
 * Compiles the main window's QML on the loader thread while the calling thread keeps handling
 * events. The window's component is requested first and the separately loaded files after it; a
 * local event loop then runs until the window is ready or has failed, while the others may still
 * be loading on return.
 */
#include "tovrin_app_shell/main_window_compile.hpp"

#include <QEventLoop>
#include <QQmlEngine>

namespace tovrin_app {

QList<QUrl> mainWindowFilesLoadedByPath() {
  QList<QUrl> out;
  for (const char* file : {"Mail/MailWindowChrome.qml", "Mail/MailSidebar.qml", "Todo/MailTodoBarView.qml",
                           "Mail/MessageListView.qml", "Mail/ReadingPane.qml", "Compose/ComposeInline.qml",
                           "Reminders/DueReminders.qml"})
    out.append(QUrl(QStringLiteral("qrc:/TovrinMail/") + QLatin1String(file)));
  return out;
}

CompiledFiles compileWhileStartUpAnswers(QQmlEngine& engine, const QUrl& url, const QList<QUrl>& loadedByPath) {
  CompiledFiles out;
  out.window = std::make_unique<QQmlComponent>(&engine, url, QQmlComponent::Asynchronous);
  // Asked for after the window's file, so the loader thread takes them up behind it.
  for (const QUrl& file : loadedByPath)
    out.loadedByPath.push_back(std::make_unique<QQmlComponent>(&engine, file, QQmlComponent::Asynchronous));
  QQmlComponent* window = out.window.get();
  if (window->isLoading()) {
    QEventLoop loop;
    QObject::connect(window, &QQmlComponent::statusChanged, &loop, [&loop](QQmlComponent::Status status) {
      if (status != QQmlComponent::Loading) loop.quit();
    });
    // Asked again after connecting: a status change that came earlier would not be signalled
    // again, and the loop would not end.
    if (window->isLoading()) loop.exec();
  }
  return out;
}

}  // namespace tovrin_app
