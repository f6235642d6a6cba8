// tovrin-mail started headless under Xvfb on a fresh profile: it saves a screenshot of its main
// window with the add-account wizard over it, prints the file's path and exits; the image shows
// the window, not a blank frame.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include "test_paths.hpp"

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void headlessStartShowsTheMainWindow() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString shot = home.filePath("window.png");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");  // the real X server of xvfb-run, not the offscreen platform
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    QDir().mkpath(home.filePath("runtime"));
    QFile::setPermissions(home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));

    QProcess app;
    app.setProcessEnvironment(env);
    app.start("xvfb-run", {"-a", "-s", "-screen 0 1280x800x24", TOVRIN_MAIL_EXECUTABLE, "--screenshot", shot});
    QVERIFY2(app.waitForFinished(90000), "tovrin-mail did not exit");
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    const QString err = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, qPrintable(out + err));
    QVERIFY2(out.contains(shot), qPrintable(out));
    // A fresh profile has no account: the add-account wizard opens over the window.
    QVERIFY2(err.contains("the add-account wizard shows"), qPrintable(err));

    const QImage image(shot);
    QVERIFY2(!image.isNull(), "the screenshot does not load");
    QCOMPARE(image.size(), QSize(1200, 800));

    // Not blank: many colours (text is antialiased), and the three panes differ.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 8, qPrintable(QString("only %1 colours").arg(colours.size())));
    const int row = image.height() * 3 / 4;
    const QRgb mailboxes = image.pixel(100, row);
    const QRgb messages = image.pixel(400, row);
    QVERIFY2(mailboxes != messages, "the mailbox pane and the message list look the same");

    // The product name in the Mail band at the top (Mail has no toolbar of its own): dark pixels
    // in its left part, none in the empty stretch between the name and the commands.
    auto darkPixels = [&](const QRect& area) {
      int n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          if (qGray(image.pixel(x, y)) < 100) ++n;
      return n;
    };
    QVERIFY(darkPixels(QRect(0, 28, 200, 30)) > 20);
    QCOMPARE(darkPixels(QRect(140, 28, 340, 30)), 0);
  }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"
