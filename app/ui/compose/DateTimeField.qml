// A date and time typed as "yyyy-MM-dd HH:mm" in local time; a text that does not read as one
// is put back to the value it had.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

TextField {
    id: field
    property date value
    signal picked(date when)
    readonly property string format: "yyyy-MM-dd HH:mm"
    Layout.preferredWidth: 180
    text: Qt.formatDateTime(value, format)
    inputMethodHints: Qt.ImhPreferNumbers
    onEditingFinished: {
        const parsed = Date.fromLocaleString(Qt.locale(), text, format)
        if (isNaN(parsed.getTime()))
            text = Qt.formatDateTime(value, format)
        else
            picked(parsed)
    }
}
