// The error banner: a thin strip over the content column with the last error and its actions,
// drawn only while the user has banners switched on and an error text is set. Every instance
// reads the same model state, so dismissing it in one place dismisses it everywhere.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

ColumnLayout {
    id: banner
    objectName: "errorBanner"
    readonly property var logging: AppContext.model.logging
    // Where the banner may appear at all (the root view hides it in some sections).
    property bool allowed: true
    visible: allowed && logging.errorBannerVisible
    spacing: 0

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 16
        color: Qt.rgba(0.86, 0.15, 0.15, 0.10)

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 10

            IconImage {
                name: "dialog-warning"
                source: "qrc:/TovrinMail/Shell/icons/dialog-warning.svg"
                sourceSize: Qt.size(16, 16)
                color: "#e0a800"
                Layout.alignment: Qt.AlignVCenter
            }
            TextEdit {
                id: messageText
                objectName: "errorBannerMessage"
                text: banner.logging.lastErrorMessage
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: palette.windowText
                clip: true
                // At most three lines; "Copy" still copies all of it.
                Layout.preferredHeight: Math.min(contentHeight, 3 * fontMetrics.lineSpacing)
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                FontMetrics { id: fontMetrics; font: messageText.font }
            }
            Button {
                objectName: "errorBannerHistory"
                text: "History"
                flat: true
                onClicked: historyDialog.open()
            }
            Button {
                objectName: "errorBannerCopy"
                text: "Copy"
                flat: true
                onClicked: AppContext.copyText(banner.logging.lastErrorMessage)
            }
            Button {
                objectName: "errorBannerDismiss"
                text: "Dismiss"
                flat: true
                onClicked: banner.logging.dismissError()
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: palette.mid
    }

    Dialog {
        id: historyDialog
        objectName: "errorHistoryDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: Math.max(760, implicitWidth)
        height: Math.max(420, implicitHeight)
        padding: 16
        // The history goes away with the banner.
        Connections {
            target: banner
            function onVisibleChanged() { if (!banner.visible) historyDialog.close() }
        }

        contentItem: ColumnLayout {
            spacing: 10
            Label {
                text: "Recent errors"
                font.bold: true
                font.pixelSize: 15
            }
            ListView {
                objectName: "errorHistoryList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                model: banner.logging.errorHistory
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: TextEdit {
                    required property string entry
                    width: ListView.view.width
                    text: entry
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.family: "monospace"
                    color: palette.windowText
                }
            }
            RowLayout {
                Button {
                    objectName: "errorHistoryCopyAll"
                    text: "Copy all"
                    onClicked: AppContext.copyText(banner.logging.recentErrors.join("\n"))
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "errorHistoryClose"
                    text: "Close"
                    onClicked: historyDialog.close()
                }
            }
        }
    }
}
