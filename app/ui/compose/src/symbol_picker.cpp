/*
 * Gathers emoji and symbols from ICU's Unicode data, keeps those the default font can draw, and
 * offers them as a searchable list model. The lists are built once, in function-local statics, and
 * shared by the models. Each model asks for the list on a pool thread and has no rows until it
 * arrives. From then on shown_ holds indexes into that shared list, and refilter rebuilds them
 * when the search changes.
 */
#include "tovrin_app_ui_compose/symbol_picker.hpp"

#include <unicode/uchar.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QThreadPool>

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app {

namespace {

QString characterName(UChar32 c) {
  char buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(c, U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
  // A code point without a name gives an empty string, so only its own text can find it.
  if (U_FAILURE(status) || length <= 0) return {};
  return QString::fromLatin1(buffer, length).toLower();
}

QString textOf(UChar32 c) {
  const char32_t one = static_cast<char32_t>(c);
  return QString::fromUcs4(&one, 1);
}

bool isEmoji(UChar32 c) {
  // Takes characters drawn as emoji by default. Regional indicators and skin tone modifiers are
  // left out, being pieces of longer sequences.
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) && !u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR) &&
         !u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) && !u_hasBinaryProperty(c, UCHAR_EMOJI_COMPONENT);
}

// Blocks whose symbols are written with another script's signs, or draw as dots.
bool outsideSymbolBlocks(UChar32 c) { return ublock_getCode(c) == UBLOCK_BRAILLE_PATTERNS || c >= 0x2E80; }

// The euro sign U+20AC passes as a currency symbol; the fullwidth yen sign U+FFE5 does not, lying
// above 0x2E80.
bool isSymbol(UChar32 c) {
  if (c > 0xFFFF || outsideSymbolBlocks(c)) return false;
  switch (u_charType(c)) {
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

std::vector<PickerSymbol> readSymbols() {
  std::vector<PickerSymbol> out;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c)
    if (isEmoji(c)) out.push_back({textOf(c), characterName(c), true});
  // A character can be both: the star U+2B50 is already in the emoji part, so it is skipped here.
  for (UChar32 c = 0; c <= 0xFFFF; ++c)
    if (isSymbol(c) && !isEmoji(c)) out.push_back({textOf(c), characterName(c), false});
  return out;
}

// Those the desktop's fonts draw (a missing glyph would show as an empty box); all of them where
// there is no font at all (no GUI).
const std::vector<PickerSymbol>& drawableSymbols() {
  // Filled on the first call and fixed for the rest of the process; a second thread arriving
  // meanwhile waits for it.
  static const std::vector<PickerSymbol> drawable = [] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return pickerSymbols();
    const QFontMetrics fonts{QFont()};
    std::vector<PickerSymbol> out;
    for (const auto& s : pickerSymbols())
      if (fonts.inFontUcs4(s.text.toUcs4().value(0))) out.push_back(s);
    return out;
  }();
  return drawable;
}

}  // namespace

const std::vector<PickerSymbol>& pickerSymbols() {
  static const std::vector<PickerSymbol> symbols = readSymbols();
  return symbols;
}

QStringList editorContextMenuEntries(const QStringList& entries) {
  const QString title = QString::fromLatin1(kEmojiAndSymbolsTitle);
  if (entries.contains(title)) return entries;
  QStringList out = entries;
  out.prepend(title);
  // The separator goes in only when other entries follow: "Copy" alone becomes title, "-", "Copy",
  // while an empty list becomes just the title.
  if (out.size() >= 2) out.insert(1, QStringLiteral("-"));
  return out;
}

SymbolPickerModel::SymbolPickerModel(QObject* parent) : QAbstractListModel(parent) {
  // Read once on a worker: walking every code point's properties and the fonts is no work for
  // the GUI thread.
  auto promise = futures::startedPromise<const std::vector<PickerSymbol>*>();
  // Only a pointer to the static list crosses threads, so it stays valid however long a model
  // keeps it.
  QThreadPool::globalInstance()->start([promise] { futures::finishWith(promise, &drawableSymbols()); });
  futures::whenFinished(this, promise->future(), [this](QFuture<const std::vector<PickerSymbol>*>& done) {
    if (done.resultCount() == 0) return;
    beginResetModel();
    all_ = done.result();
    shown_.clear();
    endResetModel();
    // Applies a search that was typed while the list was still loading.
    refilter();
    emit loadedChanged();
  });
}

SymbolPickerModel::~SymbolPickerModel() = default;

int SymbolPickerModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant SymbolPickerModel::data(const QModelIndex& index, int role) const {
  if (!all_ || !index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const PickerSymbol& s = (*all_)[static_cast<std::size_t>(shown_[static_cast<std::size_t>(index.row())])];
  switch (role) {
    case TextRole:
    case Qt::DisplayRole:
      return s.text;
    case NameRole:
      return s.name;
    case EmojiRole:
      return s.emoji;
    default:
      return {};
  }
}

QHash<int, QByteArray> SymbolPickerModel::roleNames() const {
  return {{TextRole, "symbol"}, {NameRole, "name"}, {EmojiRole, "emoji"}};
}

void SymbolPickerModel::setSearch(const QString& text) {
  if (text == search_) return;
  search_ = text;
  emit searchChanged();
  refilter();
}

QString SymbolPickerModel::textAt(int row) const {
  // A row out of range yields an invalid index, and so an empty string.
  return data(index(row, 0), TextRole).toString();
}

void SymbolPickerModel::refilter() {
  if (!all_) return;
  // Names are stored in lower case, so the search is lowered too. "Left arrow" finds "leftwards
  // arrow", since each word may match anywhere in the name; a pasted symbol matches by its text,
  // and an empty search matches everything.
  const QStringList words = search_.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  std::vector<int> next;
  for (std::size_t i = 0; i < all_->size(); ++i) {
    const PickerSymbol& s = (*all_)[i];
    bool match = true;
    for (const QString& w : words) match = match && (s.name.contains(w) || s.text == w);
    if (match) next.push_back(static_cast<int>(i));
  }
  // An unchanged result skips the reset, which would make views drop their selection.
  if (next == shown_) return;
  beginResetModel();
  shown_ = std::move(next);
  endResetModel();
  emit countChanged();
}

}  // namespace tovrin_app
