// A toolbar button that switches the main window to one section; the visible section's button
// sits on a tinted rounded background.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import TovrinMail.Shell

AbstractButton {
    id: button
    required property string section
    property bool iconOnly: true
    readonly property bool selected: AppContext.model.shell.selectedSection === section
    readonly property var icons: ({ "Mail": "internet-mail", "Calendar": "x-office-calendar", "Reminders": "task-due",
                                    "Contacts": "x-office-address-book", "Settings": "preferences-system" })

    objectName: "sectionButton:" + section
    horizontalPadding: 4
    verticalPadding: 3
    text: section
    hoverEnabled: true
    Accessible.name: section
    Accessible.description: helpText
    readonly property string helpText: AppContext.toolbarHelpText(section)
    ToolTip.visible: hovered && AppContext.hoverTipText(section).length > 0
    ToolTip.text: AppContext.hoverTipText(section)
    ToolTip.delay: 600

    onClicked: AppContext.model.shell.selectedSection = section

    // The theme's icon, else the application's own (never a font glyph that may be missing).
    icon.name: icons[section] || ""
    icon.source: icons[section] ? "qrc:/TovrinMail/Shell/icons/" + icons[section] + ".svg" : ""
    icon.width: 16
    icon.height: 16
    icon.color: palette.buttonText

    contentItem: Row {
        spacing: 4
        IconImage {
            objectName: "sectionIcon"
            name: button.icon.name
            source: button.icon.source
            sourceSize: Qt.size(button.icon.width, button.icon.height)
            color: button.icon.color
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            textFormat: Text.PlainText
            visible: !button.iconOnly
            text: button.section
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        objectName: "sectionButtonHighlight"
        radius: 6
        visible: button.selected
        color: Qt.rgba(button.palette.highlight.r, button.palette.highlight.g, button.palette.highlight.b, 0.22)
    }
}
