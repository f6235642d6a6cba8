#pragma once
// The main window's files compiled on the engine's loader thread while the GUI thread's event
// loop takes up start-up's first answers (the store opening, the accounts, the first page), so
// the window is then made over them instead of waiting for both in turn. Makes no window itself.
// GUI thread only, before the application's event loop runs.

#include <QList>
#include <QQmlComponent>
#include <QUrl>
#include <memory>
#include <vector>

class QQmlEngine;

namespace tovrin_app {

// Holds compiled files in the engine's cache while it lives.
struct CompiledFiles {
  std::unique_ptr<QQmlComponent> window;
  std::vector<std::unique_ptr<QQmlComponent>> loadedByPath;
};

// The files the main window loads by their paths as it is made over a started model (the mail
// layout's panes, the band, the watch on due reminders). Kept in step with the window
// by its view test; a file missing here is only compiled later, on the GUI thread.
QList<QUrl> mainWindowFilesLoadedByPath();

// Runs the GUI thread's events until the file at `url` and everything it imports are compiled,
// or failed to (the engine's load of the same file reports it). The files of `loadedByPath` are
// compiled after it on the same thread, not waited for: they go on while the window is made. Hold
// the answer until the engine's load of `url` has returned.
CompiledFiles compileWhileStartUpAnswers(QQmlEngine& engine, const QUrl& url, const QList<QUrl>& loadedByPath = {});

}  // namespace tovrin_app
