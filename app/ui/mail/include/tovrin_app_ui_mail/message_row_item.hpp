/*
 * Holds one message row as a QML item: writable properties take the model's values, the mail view
 * and the palette, and read-only properties give out the finished texts, flags and colours.
 * Derived texts and colours are kept in members, so reading them from a binding costs a plain copy
 * or reference. A few flags, such as those for the thread toggle, the follow-up and the snippet,
 * are worked out on each read from the stored inputs. Several properties share one notify signal,
 * so a change to an input has to end in the signal that its dependent properties name, or bindings
 * keep the old value.
 */
#pragma once
// One row of the message list: the row's values as the list model gives them, and what the row
// shows derived from them in C++ (the sender or first recipient, the date, the thread toggle,
// the colours of the selection, read state, account and category). A reused row is refilled
// by plain property writes: no script strings or colours are made per row, so scrolling leaves
// nothing for the script engine's collector. Derived values notify only when they change.
// GUI thread only.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>

namespace tovrin_app {

// view() and setView() have no inline bodies here, since turning a QPointer into a MailView* needs
// the full type, and this declaration alone does not give it.
class MailView;

class MessageRowItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  // The row's values, one per role of the list model.
  Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
  Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
  Q_PROPERTY(QString senderName READ senderName WRITE setSenderName NOTIFY senderNameChanged)
  Q_PROPERTY(QString snippet READ snippet WRITE setSnippet NOTIFY snippetChanged)
  Q_PROPERTY(double receivedAt READ receivedAt WRITE setReceivedAt NOTIFY receivedAtChanged)
  Q_PROPERTY(bool isRead READ isRead WRITE setIsRead NOTIFY isReadChanged)
  Q_PROPERTY(bool isStarred READ isStarred WRITE setIsStarred NOTIFY isStarredChanged)
  Q_PROPERTY(bool isImportant READ isImportant WRITE setIsImportant NOTIFY isImportantChanged)
  Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
  // Milliseconds since 1970, or undefined without a follow-up date.
  Q_PROPERTY(QVariant followUpAt READ followUpAt WRITE setFollowUpAt NOTIFY followUpAtChanged)
  Q_PROPERTY(bool hasAttachments READ hasAttachments WRITE setHasAttachments NOTIFY hasAttachmentsChanged)
  Q_PROPERTY(QString threadId READ threadId WRITE setThreadId NOTIFY threadIdChanged)
  Q_PROPERTY(int threadSize READ threadSize WRITE setThreadSize NOTIFY threadSizeChanged)
  Q_PROPERTY(bool isThreadHead READ isThreadHead WRITE setIsThreadHead NOTIFY isThreadHeadChanged)
  Q_PROPERTY(bool isExpanded READ isExpanded WRITE setIsExpanded NOTIFY isExpandedChanged)
  Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
  Q_PROPERTY(QString firstRecipient READ firstRecipient WRITE setFirstRecipient NOTIFY firstRecipientChanged)

  // Set once by the row: the window's mail view, and the palette's colours the row tints.
  Q_PROPERTY(tovrin_app::MailView* view READ view WRITE setView NOTIFY viewChanged)
  Q_PROPERTY(QColor accentColour READ accentColour WRITE setAccentColour NOTIFY paletteColoursChanged)
  Q_PROPERTY(QColor textColour READ textColour WRITE setTextColour NOTIFY paletteColoursChanged)
  Q_PROPERTY(QColor placeholderColour READ placeholderColour WRITE setPlaceholderColour NOTIFY paletteColoursChanged)

  // What the row shows.
  Q_PROPERTY(bool primary READ primary NOTIFY primaryChanged)
  Q_PROPERTY(bool multi READ multi NOTIFY multiChanged)
  Q_PROPERTY(QString senderText READ senderText NOTIFY senderTextChanged)
  Q_PROPERTY(QString dateText READ dateText NOTIFY dateTextChanged)
  Q_PROPERTY(QString toggleText READ toggleText NOTIFY toggleTextChanged)
  Q_PROPERTY(bool showsToggle READ showsToggle NOTIFY toggleTextChanged)
  Q_PROPERTY(bool hasFollowUp READ hasFollowUp NOTIFY followUpAtChanged)
  Q_PROPERTY(bool hasSnippet READ hasSnippet NOTIFY snippetChanged)
  Q_PROPERTY(QColor accountColour READ accountColour NOTIFY coloursChanged)
  Q_PROPERTY(QColor cardColour READ cardColour NOTIFY coloursChanged)
  Q_PROPERTY(QColor borderColour READ borderColour NOTIFY coloursChanged)
  Q_PROPERTY(QColor stripColour READ stripColour NOTIFY coloursChanged)
  Q_PROPERTY(QColor dotColour READ dotColour NOTIFY coloursChanged)
  Q_PROPERTY(QColor lineColour READ lineColour NOTIFY coloursChanged)
  Q_PROPERTY(QColor snippetColour READ snippetColour NOTIFY coloursChanged)

 public:
  explicit MessageRowItem(QQuickItem* parent = nullptr);

  // The string getters return references into the row. The next write to the same property changes
  // what they refer to, so copy the string if it must outlive a refill.
  const QString& messageId() const { return messageId_; }
  void setMessageId(const QString& value);
  const QString& subject() const { return subject_; }
  void setSubject(const QString& value);
  const QString& senderName() const { return senderName_; }
  void setSenderName(const QString& value);
  const QString& snippet() const { return snippet_; }
  void setSnippet(const QString& value);
  // A double is the script engine's own number type and holds whole numbers exactly up to 2^53,
  // about 9.007e15.
  double receivedAt() const { return receivedAt_; }
  void setReceivedAt(double value);
  bool isRead() const { return isRead_; }
  void setIsRead(bool value);
  bool isStarred() const { return isStarred_; }
  void setIsStarred(bool value);
  bool isImportant() const { return isImportant_; }
  void setIsImportant(bool value);
  const QString& category() const { return category_; }
  void setCategory(const QString& value);
  QVariant followUpAt() const { return followUpAt_; }
  void setFollowUpAt(const QVariant& value);
  bool hasAttachments() const { return hasAttachments_; }
  void setHasAttachments(bool value);
  const QString& threadId() const { return threadId_; }
  void setThreadId(const QString& value);
  int threadSize() const { return threadSize_; }
  void setThreadSize(int value);
  bool isThreadHead() const { return isThreadHead_; }
  void setIsThreadHead(bool value);
  bool isExpanded() const { return isExpanded_; }
  void setIsExpanded(bool value);
  const QString& accountId() const { return accountId_; }
  void setAccountId(const QString& value);
  const QString& firstRecipient() const { return firstRecipient_; }
  void setFirstRecipient(const QString& value);

  // Gives null before a view is set and again once the view has been destroyed, because view_ is a
  // QPointer. Check the result before using it.
  MailView* view() const;
  void setView(MailView* view);
  QColor accentColour() const { return accent_; }
  void setAccentColour(const QColor& value);
  QColor textColour() const { return text_; }
  void setTextColour(const QColor& value);
  QColor placeholderColour() const { return placeholder_; }
  void setPlaceholderColour(const QColor& value);

  bool primary() const { return primary_; }
  bool multi() const { return multi_; }
  const QString& senderText() const { return senderText_; }
  const QString& dateText() const { return dateText_; }
  const QString& toggleText() const { return toggleText_; }
  // Worked out on each read, but announced through toggleTextChanged. A change of isThreadHead_ or
  // threadSize_ that flips the result therefore reaches bindings only when that signal is emitted.
  // A head with size 2 gives true; a head with size 1, or a non-head with size 5, gives false.
  bool showsToggle() const { return isThreadHead_ && threadSize_ >= 2; }
  // Both tests matter: undefined from script arrives as an invalid QVariant, while a script null
  // arrives as a valid one that isNull() reports. A number counts as a date even when it is 0.
  bool hasFollowUp() const { return followUpAt_.isValid() && !followUpAt_.isNull(); }
  bool hasSnippet() const { return !snippet_.isEmpty(); }
  // The seven colour getters read one cached set and share coloursChanged, so a single emission
  // makes the bindings on all of them read again.
  QColor accountColour() const { return colours_.account; }
  QColor cardColour() const { return colours_.card; }
  QColor borderColour() const { return colours_.border; }
  QColor stripColour() const { return colours_.strip; }
  QColor dotColour() const { return colours_.dot; }
  QColor lineColour() const { return colours_.line; }
  QColor snippetColour() const { return colours_.snippet; }

  // The strip's colour of a colour category ("red", "orange", … "gray").
  static QColor categorySwatch(const QString& category);

 signals:
  void messageIdChanged();
  void subjectChanged();
  void senderNameChanged();
  void snippetChanged();
  void receivedAtChanged();
  void isReadChanged();
  void isStarredChanged();
  void isImportantChanged();
  void categoryChanged();
  void followUpAtChanged();
  void hasAttachmentsChanged();
  void threadIdChanged();
  void threadSizeChanged();
  void isThreadHeadChanged();
  void isExpandedChanged();
  void accountIdChanged();
  void firstRecipientChanged();
  void viewChanged();
  // Stands for the accent, text and placeholder colours together, so writing one of them makes
  // bindings on the other two read again as well.
  void paletteColoursChanged();
  void primaryChanged();
  void multiChanged();
  void senderTextChanged();
  void dateTextChanged();
  void toggleTextChanged();
  void coloursChanged();

 private:
  // The derived colours as one value, so a newly computed set can be compared with the shown one
  // in a single step.
  struct Colours {
    QColor account, card, border, strip, dot, line, snippet;
    // Defaulted, so a colour added to the struct joins the comparison by itself. QColor equality
    // also compares the colour spec: the same shade held as RGB and as HSV counts as different.
    bool operator==(const Colours&) const = default;
  };
  void refreshSelection();
  void refreshSender();
  void refreshDate();
  void refreshToggle();
  void refreshAccount();
  void refreshColours();

  QString messageId_, subject_, senderName_, snippet_, category_, threadId_, accountId_, firstRecipient_;
  double receivedAt_ = 0;
  bool isRead_ = false, isStarred_ = false, isImportant_ = false, hasAttachments_ = false;
  bool isThreadHead_ = false, isExpanded_ = false;
  int threadSize_ = 0;
  // Starts invalid, so hasFollowUp() is false until a value is written.
  QVariant followUpAt_;

  // Not owned. The pointer clears itself when the view is destroyed, which matters because rows
  // and the view may go away in either order.
  QPointer<MailView> view_;
  // Handles of connections, empty at first. Dropping or overwriting a handle does not disconnect
  // it, so the old connection must be ended explicitly before a new one is stored, or signals from
  // the former source still reach this row.
  QMetaObject::Connection selectionWatch_, folderWatch_;
  // Invalid colours until the row writes them, so anything tinted from them earlier has no real
  // colour to start from.
  QColor accent_, text_, placeholder_;

  bool primary_ = false, multi_ = false;
  QString senderText_, dateText_, toggleText_;
  // The account's own colour ("" when it has none: the accent colour stands in).
  QString accountHex_;
  // Invalid at first, in step with the empty accountHex_; the two must change together.
  QColor accountParsed_;
  // Seven invalid colours until the first refresh, which is what the colour getters return up to
  // then.
  Colours colours_;
};

}  // namespace tovrin_app
