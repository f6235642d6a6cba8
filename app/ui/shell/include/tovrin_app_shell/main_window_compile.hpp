#pragma once
// The main window's files compiled on the engine's loader thread while the GUI thread's event
// loop takes up start-up's first answers (the store opening, the accounts, the first page), so
// the window is then made over them instead of waiting for both in turn. Makes no window itself.
// GUI thread only, before the application's event loop runs.

#include <QUrl>
#include <memory>

class QQmlComponent;
class QQmlEngine;

namespace tovrin_app {

// Runs the GUI thread's events until the file at `url` and everything it imports are compiled,
// or failed to (the engine's load of the same file reports it). The answer keeps the compiled
// files in the engine's cache: hold it until that load has returned.
std::unique_ptr<QQmlComponent> compileWhileStartUpAnswers(QQmlEngine& engine, const QUrl& url);

}  // namespace tovrin_app
