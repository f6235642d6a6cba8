#pragma once
// The Settings "Conversation cleanup" group: how strictly Clean up matches older messages of a
// conversation, a preset or four custom thresholds, written straight to the shared settings.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QStringList>

namespace tovrin_app {

class CleanupPaneSettings : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int strictnessIndex READ strictnessIndex WRITE setStrictnessIndex NOTIFY changed)
  Q_PROPERTY(QStringList strictnessLabels READ strictnessLabels CONSTANT)
  Q_PROPERTY(QString help READ help NOTIFY changed)
  Q_PROPERTY(bool custom READ custom NOTIFY changed)
  Q_PROPERTY(int minNewestChars READ minNewestChars WRITE setMinNewestChars NOTIFY changed)
  Q_PROPERTY(int minOlderTokenChars READ minOlderTokenChars WRITE setMinOlderTokenChars NOTIFY changed)
  Q_PROPERTY(int olderBodyPrefix READ olderBodyPrefix WRITE setOlderBodyPrefix NOTIFY changed)
  Q_PROPERTY(int olderSnippetPrefix READ olderSnippetPrefix WRITE setOlderSnippetPrefix NOTIFY changed)

 public:
  using QObject::QObject;
  int strictnessIndex() const;
  void setStrictnessIndex(int index);
  QStringList strictnessLabels() const;
  QString help() const;
  bool custom() const;
  int minNewestChars() const;
  void setMinNewestChars(int v);
  int minOlderTokenChars() const;
  void setMinOlderTokenChars(int v);
  int olderBodyPrefix() const;
  void setOlderBodyPrefix(int v);
  int olderSnippetPrefix() const;
  void setOlderSnippetPrefix(int v);

 signals:
  void changed();
};

}  // namespace tovrin_app
