// An empty state: a bold title over a secondary subtitle, centred in all the space it has, with
// an optional button that says how to get content there.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Item {
    id: view
    property string title
    property string subtitle
    // The button's text; none without one.
    property string actionText
    signal actionTriggered()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, view.width)
        spacing: 12
        Label {
            textFormat: Text.PlainText
            objectName: "placeholderTitle"
            text: view.title
            font.bold: true
            font.pixelSize: 20
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            textFormat: Text.PlainText
            objectName: "placeholderSubtitle"
            text: view.subtitle
            visible: text.length > 0
            color: palette.placeholderText
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            objectName: "placeholderAction"
            text: view.actionText
            visible: text.length > 0
            Layout.alignment: Qt.AlignHCenter
            onClicked: view.actionTriggered()
        }
    }
}
