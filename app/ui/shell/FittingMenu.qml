// A menu as wide as its widest entry: the style's menus keep one fixed width, where a long title
// was cut short or ran into its key.
import QtQuick
import QtQuick.Controls

Menu {
    width: {
        let widest = implicitWidth
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry) widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
        }
        return widest
    }
}
