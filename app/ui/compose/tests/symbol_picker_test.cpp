// The HTML editor's "Emoji & Symbols": what ICU's properties put in the picker, how a search
// narrows it, and where the entry goes in the editor's context menu.
#include <QSignalSpy>
#include <QtTest>
#include <set>

#include "tovrin_app_ui_compose/symbol_picker.hpp"
#include "wait_bound.hpp"

using namespace tovrin_app;

// Checks the picker's symbol list, its searchable model and the context menu rule, without any
// window. The first test walks pickerSymbols() directly; the second expects SymbolPickerModel to
// show that same list when the search is empty, so both depend on one source. Helpers find and
// shown turn the list and the model into plain values to compare.
class SymbolPickerTest : public QObject {
  Q_OBJECT

  static const PickerSymbol* find(const QString& text) {
    for (const auto& s : pickerSymbols())
      if (s.text == text) return &s;
    return nullptr;
  }
  static QStringList shown(const SymbolPickerModel& model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) out << model.textAt(i);
    return out;
  }

 private slots:
  void theListHoldsEmojiThenSymbolsEachOnce() {
    const struct {
      // U+00A9 has Unicode's Emoji property, yet it is expected among the symbols, so that
      // property alone must not decide the emoji flag.
      const char32_t code;
      const char* name;
      bool emoji;
    } present[] = {{U'\U0001F600', "grinning face", true},  {U'\U0001F44D', "thumbs up sign", true},
                   {U'\u2615', "hot beverage", true},         {U'\u20AC', "euro sign", false},
                   {U'\u2211', "n-ary summation", false},     {U'\u2192', "rightwards arrow", false},
                   {U'\u00A9', "copyright sign", false},      {U'\u2713', "check mark", false}};
    for (const auto& p : present) {
      // U+1F600 takes two UTF-16 units, so a symbol is compared as a whole QString and not as one
      // QChar.
      const QString text = QString::fromUcs4(&p.code, 1);
      const PickerSymbol* s = find(text);
      QVERIFY2(s, p.name);
      QCOMPARE(s->name, QString::fromLatin1(p.name));
      QCOMPARE(s->emoji, p.emoji);
    }
    // Not alone in a grid: regional indicators, skin-tone modifiers, Braille, letters, CJK.
    for (const char32_t absent : {U'\U0001F1E6', U'\U0001F3FB', U'\u2801', U'A', U'\u4E00', U'\u3004'})
      QVERIFY(!find(QString::fromUcs4(&absent, 1)));
    std::set<QString> seen;
    bool symbolsBegun = false;
    for (const auto& s : pickerSymbols()) {
      // insert reports false in second when the text is already there, which makes a duplicate
      // fail here under its own name.
      QVERIFY2(seen.insert(s.text).second, qPrintable(s.name));
      QVERIFY2(!s.name.isEmpty(), qPrintable(s.text));
      if (!s.emoji) symbolsBegun = true;
      QVERIFY2(!(symbolsBegun && s.emoji), qPrintable(s.name));  // emoji first
    }
    // A lower bound, so the count may vary while a list that lost most of its entries still fails.
    QVERIFY(pickerSymbols().size() > 2000);
  }

  void aSearchNarrowsByTheWordsOfTheName() {
    SymbolPickerModel model;
    // The spy exists before loaded() is asked, and the wait is skipped when loading is already
    // over, since no further signal might come.
    QSignalSpy loaded(&model, &SymbolPickerModel::loadedChanged);
    QVERIFY(model.loaded() || loaded.wait(app_test::kWaitBound));
    QCOMPARE(model.rowCount(), int(pickerSymbols().size()));
    const QString grinning = QString::fromUcs4(U"\U0001F600", 1);
    // Neither letter case nor word order may matter: this and "face grinning" both have to find
    // U+1F600.
    model.setSearch(QStringLiteral("GRINNING face"));
    QVERIFY(shown(model).contains(grinning));
    model.setSearch(QStringLiteral("face grinning"));
    QVERIFY(shown(model).contains(grinning));
    model.setSearch(QStringLiteral("euro"));
    QVERIFY(shown(model).contains(QStringLiteral("\u20AC")));
    QVERIFY(!shown(model).contains(grinning));
    // Searching for the character itself must give that one entry and nothing else.
    model.setSearch(QStringLiteral("\u20AC"));
    QCOMPARE(shown(model), QStringList{QStringLiteral("\u20AC")});
    model.setSearch(QStringLiteral("no such thing at all"));
    QCOMPARE(model.rowCount(), 0);
    // With zero rows even row 0 is out of range, and textAt must answer an empty string.
    QCOMPARE(model.textAt(0), QString());
    model.setSearch(QString());
    QCOMPARE(model.rowCount(), int(pickerSymbols().size()));
  }

  // The entry is put in front with a "-" separator, an empty menu gets no separator, and a menu
  // that already holds the entry keeps it in place without a second one.
  void theMenuEntryGoesFirstOnce() {
    const QString e = QStringLiteral("Emoji & Symbols");
    const struct {
      QStringList menu, expected;
    } cases[] = {
        {{"Undo", "Cut"}, {e, "-", "Undo", "Cut"}},
        {{"Copy"}, {e, "-", "Copy"}},
        {{}, {e}},
        {{"Cut", e, "Paste"}, {"Cut", e, "Paste"}},
    };
    for (const auto& c : cases) QCOMPARE(editorContextMenuEntries(c.menu), c.expected);
  }
};

QTEST_GUILESS_MAIN(SymbolPickerTest)
#include "symbol_picker_test.moc"
