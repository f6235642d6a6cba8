// The phishing advisory: one line with its menu, the explanation and the actions on demand;
// made while it shows (see SecurityBanners).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

BannerChrome {
    id: phishingBanner
    objectName: "phishingBanner"
    required property var stack
    tint: Qt.rgba(1, 0.58, 0, 0.12)
    ColumnLayout {
        width: parent.width
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            // By severity: a warning for high, a note for low and medium.
            IconImage {
                objectName: "phishingIcon"
                readonly property bool high: stack.hasPhishing && stack.findings.high
                name: high ? "dialog-warning" : "dialog-information"
                source: high ? "qrc:/TovrinMail/Shell/icons/dialog-warning.svg" : "qrc:/TovrinMail/Shell/icons/dialog-information.svg"
                sourceSize: Qt.size(14, 14)
                color: high ? AlertColour.caution(palette) : palette.placeholderText
            }
            Label {
                textFormat: Text.PlainText
                objectName: "phishingTitle"
                text: "Trust advisory"
                color: stack.hasPhishing && stack.findings.high ? AlertColour.caution(palette) : palette.text
                font.bold: true
            }
            Label {
                objectName: "phishingSummary"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                text: stack.hasPhishing && stack.findings.linkMismatches.length > 0
                      ? "A link may not go where its text says."
                      : stack.hasPhishing && stack.findings.reputationMatch
                        ? "A link in this message was flagged by a reputation check."
                        : "This message has patterns seen in deceptive mail."
            }
            DetailsToggle { id: details; objectName: "phishingDetails"; checked: stack.phishingOpen; onCheckedChanged: stack.phishingOpen = checked }
            Button {
                objectName: "notPhishingMenuButton"
                text: "Not phishing"
                onClicked: notPhishingMenuLoader.made().popup()
                MadeOnFirstUse {
                    id: notPhishingMenuLoader
                    objectName: "notPhishingMenuLoader"
                    sourceComponent: Menu {
                        MenuItem { objectName: "notPhishingThisMessage"; text: "For this message"; onTriggered: stack.reader.markNotPhishing() }
                        MenuItem { objectName: "notPhishingThisSender"; text: "For this sender on this account"; onTriggered: stack.reader.markSenderNotPhishing() }
                    }
                }
            }
        }
        // Made while open: most banners are never opened.
        Loader {
            Layout.fillWidth: true
            active: details.checked
            visible: active
            sourceComponent: ColumnLayout {
                objectName: "phishingDetailsPanel"
                spacing: 6
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    textFormat: Text.PlainText
                    text: "Tovrin Mail noticed patterns that sometimes appear in deceptive mail. This is advisory only; the message was not removed or altered."
                }
                Label {
                    visible: stack.hasPhishing && stack.findings.reputationMatch
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    textFormat: Text.PlainText
                    text: "A configured URL reputation check flagged at least one link in this message."
                }
                Label {
                    visible: stack.hasPhishing && stack.findings.linkMismatches.length > 0
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    textFormat: Text.PlainText
                    text: "At least one link\u2019s visible text may not match the underlying web address. Such a link asks before it opens."
                }
                TextEdit {
                    visible: text.length > 0
                    Layout.fillWidth: true
                    readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                    font.family: "monospace"; font.pixelSize: 10; color: palette.text
                    textFormat: TextEdit.PlainText
                    text: stack.hasPhishing ? stack.findings.signalsLine : ""
                }
                Repeater {
                    model: stack.hasPhishing && details.checked ? stack.findings.linkMismatches : []
                    ColumnLayout {
                        required property var modelData
                        spacing: 2
                        Layout.fillWidth: true
                        Label { Layout.fillWidth: true; text: modelData.anchorPreview; textFormat: Text.PlainText; maximumLineCount: 3; wrapMode: Text.Wrap; elide: Text.ElideRight; font.pixelSize: 10 }
                        Label { Layout.fillWidth: true; text: modelData.href; textFormat: Text.PlainText; maximumLineCount: 2; wrapMode: Text.WrapAnywhere; elide: Text.ElideRight; font.family: "monospace"; font.pixelSize: 10 }
                        Label { Layout.fillWidth: true; text: modelData.reason; textFormat: Text.PlainText; font.pixelSize: 10; color: palette.placeholderText }
                    }
                }
                TextEdit {
                    visible: text.length > 0
                    Layout.fillWidth: true
                    readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                    font.family: "monospace"; font.pixelSize: 10; color: palette.text
                    textFormat: TextEdit.PlainText
                    text: stack.hasPhishing ? stack.findings.senderNotes : ""
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Button { text: "Move to Spam"; onClicked: stack.reader.moveToJunk() }
                    Button {
                        text: "Report phishing"
                        ToolTip.visible: hovered
                        ToolTip.text: "For Microsoft 365 and Microsoft consumer mail accounts, the message is reported to Microsoft. For other account types it is only moved to Spam."
                        onClicked: stack.reader.reportPhishing()
                    }
                    Button {
                        objectName: "openSecuritySettings"
                        flat: true
                        font.pixelSize: 11
                        text: "Open Settings \u203A Security & privacy"
                        // Written as it is: a button's own label takes "&" as a shortcut marker.
                        contentItem: Label {
                            text: parent.text
                            font: parent.font
                            textFormat: Text.PlainText
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: stack.reader.openSecuritySettings()
                    }
                }
            }
        }
    }
}
