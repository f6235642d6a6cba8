#pragma once
// How well one colour reads on another, as the web's accessibility guidelines measure it: 1 (not
// at all) to 21 (black on white). Body text wants at least 4.5. And the texts shown in a tree of
// items that read less well than that on the colour behind them.

#include <QByteArray>
#include <QColor>
#include <QQuickItem>
#include <QVariantMap>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace view_test {

// QML lines giving a window the palette of a theme's colours (by role name), as the main window
// takes them.
inline QByteArray paletteLines(const QVariantMap& colours) {
  QByteArray out;
  for (auto it = colours.begin(); it != colours.end(); ++it)
    if (!it.key().startsWith(QLatin1String("disabled")))
      out += "  palette." + it.key().toLatin1() + ": \"" + it.value().value<QColor>().name().toLatin1() + "\"\n";
  return out;
}

inline double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF()) + 0.05;
  };
  return std::max(luminance(a), luminance(b)) / std::min(luminance(a), luminance(b));
}

// The visible texts under `item` (popups included under a window's contentItem()) drawn on
// `background` below 4.5:1, as "text: colour at ratio"; a text's colour is taken as drawn, with
// its own and its parents' opacity. Texts of controls that cannot be used are dimmed on purpose
// and left out.
inline QStringList unreadableTexts(QQuickItem* item, const QColor& background, double opacity = 1) {
  QStringList out;
  if (!item || !item->isVisible()) return out;
  opacity *= item->opacity();
  const QString text = item->property("text").toString();
  if ((item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) && !text.trimmed().isEmpty() && item->isEnabled()) {
    const QColor colour = item->property("color").value<QColor>();
    const double a = opacity * colour.alphaF();
    const QColor shown = QColor::fromRgbF(colour.redF() * a + background.redF() * (1 - a),
                                          colour.greenF() * a + background.greenF() * (1 - a),
                                          colour.blueF() * a + background.blueF() * (1 - a));
    const double ratio = contrast(shown, background);
    if (ratio < 4.5) out << QStringLiteral("%1: %2 at %3").arg(text.left(40), shown.name()).arg(ratio, 0, 'f', 2);
  }
  for (QQuickItem* child : item->childItems()) out << unreadableTexts(child, background, opacity);
  return out;
}

}  // namespace view_test
