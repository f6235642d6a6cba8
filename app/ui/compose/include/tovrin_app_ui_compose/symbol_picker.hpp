#pragma once
// The HTML editor's "Emoji & Symbols": the editor's context menu entries, and the picker's
// searchable list of the emoji and symbols that ICU's character properties name. The list is
// read once, on a worker; the picker filters it by name. Never touches the page: the view
// inserts the chosen character at the caret.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <vector>

namespace tovrin_app {

struct PickerSymbol {
  QString text;      // the character (an emoji in its emoji presentation)
  QString name;      // its Unicode name in lower case, "grinning face"
  bool emoji = false;
};

// Default-presentation emoji first (regional indicators, modifiers and components left out: they
// draw as nothing alone), then the math, currency and other symbols of the Basic Multilingual
// Plane outside the CJK, Yi and Braille blocks, each once, in code point order. The picker shows
// those of them that the desktop's fonts can draw.
const std::vector<PickerSymbol>& pickerSymbols();

// The context menu's entries: "Emoji & Symbols" first when no entry has that title, then a
// separator ("-") when the menu holds two or more entries; a menu that has it stays as it is.
QStringList editorContextMenuEntries(const QStringList& entries);

inline constexpr const char* kEmojiAndSymbolsTitle = "Emoji & Symbols";

class SymbolPickerModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  // Words each shown name must hold (any order, any case); empty shows every symbol.
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role { TextRole = Qt::UserRole + 1, NameRole, EmojiRole };

  explicit SymbolPickerModel(QObject* parent = nullptr);
  ~SymbolPickerModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QString search() const { return search_; }
  void setSearch(const QString& text);
  bool loaded() const { return all_ != nullptr; }
  // The shown symbol at a row; empty outside the list.
  Q_INVOKABLE QString textAt(int row) const;
  // The context menu's titles, "-" for a separator, given the menu's own entries.
  Q_INVOKABLE QStringList menuEntries(const QStringList& entries) const { return editorContextMenuEntries(entries); }

 signals:
  void searchChanged();
  void loadedChanged();
  void countChanged();

 private:
  void refilter();

  const std::vector<PickerSymbol>* all_ = nullptr;
  std::vector<int> shown_;
  QString search_;
};

}  // namespace tovrin_app
