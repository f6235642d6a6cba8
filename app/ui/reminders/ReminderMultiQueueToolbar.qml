// A row of snooze buttons (one per preset, in order) and a dismiss button; the owner decides
// what a press does (and routes Escape to it). Disabled as a whole when isEnabled is false.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: toolbar
    property var snoozePresets: []   // [{label, minutes}]
    property bool isEnabled: true
    property color accent: palette.highlight
    property string dismissTitle: "Dismiss"
    signal dismissPressed()
    signal snoozePressed(int minutes)

    spacing: 10
    enabled: isEnabled

    Repeater {
        model: toolbar.snoozePresets
        Button {
            required property var modelData
            required property int index
            objectName: "snoozePreset:" + index
            text: modelData.label
            highlighted: true
            palette.highlight: toolbar.accent
            font.bold: true
            onClicked: toolbar.snoozePressed(modelData.minutes)
        }
    }
    Button {
        objectName: "multiQueueDismiss"
        text: toolbar.dismissTitle
        font.bold: true
        onClicked: toolbar.dismissPressed()
    }
}
