// What mail sync is doing: the title-bar activity line with a spinner while work runs, else
// "Nothing syncing".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Shell

ColumnLayout {
    objectName: "syncActivityPanel"
    spacing: 0
    implicitWidth: 420
    readonly property string message: AppContext.model.activity.mailTitleBarActivityMessage
    Label {
        text: "Mail sync"
        font.bold: true
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 8
    }
    ColumnLayout {
        visible: parent.message !== ""
        Layout.fillWidth: true
        Layout.minimumHeight: 120
        Layout.margins: 14
        spacing: 10
        BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter; Layout.preferredWidth: 22; Layout.preferredHeight: 22 }
        Label { text: parent.parent.message; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        Label {
            text: "Detailed progress will appear shortly."
            font.pixelSize: 11
            color: palette.placeholderText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    ColumnLayout {
        objectName: "nothingSyncing"
        visible: parent.message === ""
        Layout.fillWidth: true
        Layout.minimumHeight: 120
        spacing: 6
        Label { text: "Nothing syncing"; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        Label { text: "No mail sync operations are running."; color: palette.placeholderText; Layout.alignment: Qt.AlignHCenter }
    }
}
