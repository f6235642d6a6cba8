#pragma once
// Where the divider of a two-pane split sits, kept in the shared settings as the left pane's
// width over the split's width. The view reports widths; this object answers where to put the
// divider and writes the fraction back, debounced (a drag is many moves, one write), and at once
// when told the split goes away. A collapsible split also remembers the last open fraction under
// "<key>.lastNonCollapsed" so that opening the pane again restores it. GUI thread only.
//
// States: waiting (no position applied) -> placed (restoredWidth answered for a laid-out split)
// -> collapsed (the left pane hidden; nothing is written while collapsed) -> placed (expand).

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace tovrin_app {

class Preferences;
class ShellSettings;

class SplitPosition : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(tovrin_app::ShellSettings* settings READ settings WRITE setSettings NOTIFY configChanged)
  Q_PROPERTY(QString storageKey READ storageKey WRITE setStorageKey NOTIFY configChanged)
  Q_PROPERTY(double minFraction READ minFraction WRITE setMinFraction NOTIFY configChanged)
  Q_PROPERTY(double maxFraction READ maxFraction WRITE setMaxFraction NOTIFY configChanged)
  Q_PROPERTY(bool collapsible READ collapsible WRITE setCollapsible NOTIFY configChanged)
  Q_PROPERTY(double defaultFraction READ defaultFraction WRITE setDefaultFraction NOTIFY configChanged)
  Q_PROPERTY(bool hasPendingWrite READ hasPendingWrite NOTIFY pendingWriteChanged)

 public:
  static constexpr double notLaidOutWidth = 10;   // at most this wide: not laid out yet
  static constexpr double collapsedPaneWidth = 8;  // a visible pane narrower than this is collapsed
  static constexpr double noUsableFraction = 0.03;
  static constexpr double standardFraction = 0.25;
  static constexpr double restoreMinFraction = 0.18;
  static constexpr int writeDelayMs = 400;

  explicit SplitPosition(QObject* parent = nullptr);
  // Writes a pending fraction.
  ~SplitPosition() override;

  ShellSettings* settings() const { return settings_; }
  void setSettings(ShellSettings* settings);
  // Tests and C++ callers may hand the preferences directly.
  void setPreferences(Preferences* preferences) { preferences_ = preferences; }
  QString storageKey() const { return storageKey_; }
  void setStorageKey(const QString& key);
  double minFraction() const { return minFraction_; }
  void setMinFraction(double value);
  double maxFraction() const { return maxFraction_; }
  void setMaxFraction(double value);
  bool collapsible() const { return collapsible_; }
  void setCollapsible(bool value);
  bool hasPendingWrite() const { return pending_.has_value(); }
  // The left pane's share before the user ever moved the divider.
  double defaultFraction() const { return defaultFraction_; }
  void setDefaultFraction(double value);

  // The stored fraction, unclamped; the last open one, else the default, when the key is absent.
  double loadFraction() const;
  std::optional<double> loadLastNonCollapsedFraction() const;
  QString lastNonCollapsedKey() const { return storageKey_ + QStringLiteral(".lastNonCollapsed"); }

  // The left pane's width for a split of this width; -1 while the split is not laid out.
  Q_INVOKABLE double restoredWidth(double splitWidth);
  // The user moved the divider or the split was resized; returns true when the move collapsed
  // a collapsible pane (dragged to the edge), which the view then reports to its owner.
  Q_INVOKABLE bool leftWidthChanged(double leftWidth, double splitWidth);
  // The left pane is being hidden at this width: its open fraction is written at once.
  Q_INVOKABLE void collapsing(double leftWidth, double splitWidth);
  // The left pane's width when it opens again; -1 while the split is not laid out.
  Q_INVOKABLE double expandedWidth(double splitWidth);
  // Writes a pending fraction now (the split is going away).
  Q_INVOKABLE void flush();

 signals:
  void configChanged();
  void pendingWriteChanged();
  // A fraction reached the settings.
  void persisted(double fraction);

 private:
  Preferences* preferences() const;
  std::optional<double> readNumber(const QString& key) const;
  void write(double fraction);
  double clampTo(double value, double lower) const;

  ShellSettings* settings_ = nullptr;
  Preferences* preferences_ = nullptr;
  QString storageKey_;
  double minFraction_ = 0;
  double maxFraction_ = 1;
  bool collapsible_ = false;
  double defaultFraction_ = standardFraction;
  bool collapsed_ = false;
  std::optional<double> pending_;
  std::optional<double> lastNonCollapsedCached_;
  QTimer writeTimer_;
};

}  // namespace tovrin_app
