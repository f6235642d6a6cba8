// Colour helpers of the calendar views: an account colour (or the accent when the account has
// none) at an opacity.
pragma Singleton
import QtQuick

QtObject {
    function withAlpha(colour, fallback, alpha) {
        const c = (colour && colour.valid) ? colour : fallback
        return Qt.rgba(c.r, c.g, c.b, alpha)
    }
}
