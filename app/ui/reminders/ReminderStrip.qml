// A due reminder across the top of the main column: the shown alert, a menu of the queued ones,
// snooze and dismiss. Takes no room while nothing is due or strips are turned off. Each kind
// (tasks, meetings, mail follow-ups) hands in its overlay, its accent, its snooze presets and
// its texts.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts

Item {
    id: strip
    required property QtObject overlay
    property string prefix
    property color accent
    property color accentEnd
    property string iconName   // the kind's icon: the theme's, else our own
    property var presets: []   // [{label, minutes, prominent}]
    property string heading: "Reminder"
    property string dismissTitle: "Dismiss"
    // The line under the title ("" : none) and whether the strip has its close control.
    property string line: strip.overlay.shownSubtitle
    property bool closable: true
    objectName: prefix + "ReminderStrip"
    readonly property bool shown: strip.overlay.showsBanner && strip.overlay.hasShownTask
    implicitHeight: shown && body.item ? body.item.contentHeight + 30 : 0
    visible: shown

    // Escape (routed by the window's ReminderEscapeRouter): the strip's dismiss.
    function takeEscape() { strip.overlay.dismiss(strip.overlay.shownKey) }

    // Made while shown: most of the time nothing is due.
    Loader {
        id: body
        anchors.fill: parent
        active: strip.shown
        sourceComponent: Item {
            readonly property real contentHeight: content.implicitHeight
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(strip.accent.r, strip.accent.g, strip.accent.b, 0.35) }
                    GradientStop { position: 1; color: Qt.rgba(strip.accentEnd.r, strip.accentEnd.g, strip.accentEnd.b, 0.2) }
                }
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 2; color: Qt.rgba(strip.accent.r, strip.accent.g, strip.accent.b, 0.45) }
            }

            RowLayout {
                id: content
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 14
                anchors.bottomMargin: 10
                spacing: 12
                IconImage { name: strip.iconName; source: "qrc:/TovrinMail/Shell/icons/" + strip.iconName + ".svg"; sourceSize: Qt.size(22, 22); color: strip.accent }
                ColumnLayout {
                    spacing: 2
                    // In the text's own colour: the strip's tint leaves the caption grey too little contrast.
                    Label { textFormat: Text.PlainText; objectName: strip.prefix + "ReminderHeading"; text: strip.heading; font.pixelSize: 11; font.bold: true }
                    Label {
                        textFormat: Text.PlainText
                        objectName: strip.prefix + "ReminderTitle"
                        text: strip.overlay.shownTitle
                        font.bold: true
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: strip.prefix + "ReminderSubtitle"
                        visible: text.length > 0
                        text: strip.line
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
                Button {
                    objectName: strip.prefix + "ReminderMore"
                    visible: strip.overlay.othersCount >= 1
                    flat: true
                    text: "+" + strip.overlay.othersCount + " more"
                    font.bold: true
                    onClicked: moreMenu.popup()
                    Menu {
                        id: moreMenu
                        Repeater {
                            model: strip.overlay.menuEntries
                            MenuItem {
                                required property var modelData
                                text: modelData.title
                                onTriggered: strip.overlay.showTask(modelData.key)
                            }
                        }
                    }
                }
                Repeater {
                    model: strip.presets
                    Button {
                        required property var modelData
                        objectName: strip.prefix + "StripSnooze:" + modelData.label
                        text: modelData.label
                        highlighted: modelData.prominent
                        palette.highlight: strip.accent
                        font.pixelSize: 11
                        onClicked: strip.overlay.snooze(strip.overlay.shownKey, modelData.minutes)
                    }
                }
                Button {
                    objectName: strip.prefix + "StripDismiss"
                    text: strip.dismissTitle
                    font.pixelSize: 11
                    onClicked: strip.overlay.dismiss(strip.overlay.shownKey)
                }
            }
            ToolButton {
                objectName: strip.prefix + "StripClose"
                visible: strip.closable
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 6
                anchors.rightMargin: 8
                text: "Close"
                display: AbstractButton.IconOnly
                icon.name: "window-close"
                icon.source: "qrc:/TovrinMail/Shell/icons/window-close.svg"
                icon.color: palette.buttonText
                ToolTip.text: "Close"
                ToolTip.visible: hovered
                onClicked: strip.overlay.dismiss(strip.overlay.shownKey)
            }
        }
    }
}
