#pragma once
// How well one colour reads on another, as the web's accessibility guidelines measure it: 1 (not
// at all) to 21 (black on white). Body text wants at least 4.5.

#include <QColor>
#include <algorithm>
#include <cmath>

namespace view_test {

inline double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF()) + 0.05;
  };
  return std::max(luminance(a), luminance(b)) / std::min(luminance(a), luminance(b));
}

}  // namespace view_test
