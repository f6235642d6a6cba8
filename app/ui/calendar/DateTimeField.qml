// A date (and time) typed as text in the user's locale format; a text that does not read as a
// date leaves the value as it was.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: field
    property string label
    property date value
    property bool dateOnly: false
    signal edited(date value)
    readonly property string format: dateOnly ? "yyyy-MM-dd" : "yyyy-MM-dd HH:mm"

    Label { textFormat: Text.PlainText; text: field.label; Layout.preferredWidth: 60 }
    TextField {
        text: Qt.formatDateTime(field.value, field.format)
        Layout.fillWidth: true
        onEditingFinished: {
            const parsed = Date.fromLocaleString(Qt.locale(), text, field.format)
            if (!isNaN(parsed.getTime())) field.edited(parsed)
        }
    }
}
