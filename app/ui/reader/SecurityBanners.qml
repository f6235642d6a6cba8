// The security banners above the body, in this order: server-side link wrapping hints, the
// phishing advisory, one remote-content notice. The strip stays (16 pixels) when none shows.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: stack
    objectName: "securityBanners"
    required property var reader
    readonly property var findings: reader.phishing
    readonly property bool hasPhishing: findings !== undefined && findings.high !== undefined
    color: palette.alternateBase
    implicitHeight: column.implicitHeight + 16

    ColumnLayout {
        id: column
        x: 16
        y: 8
        width: stack.width - 32
        spacing: 10

        BannerChrome {
            objectName: "linkHintsBanner"
            visible: stack.reader.serverSideHints.length > 0
            Layout.fillWidth: true
            tint: Qt.rgba(0, 0.48, 1, 0.1)
            ColumnLayout {
                width: parent.width
                spacing: 6
                Label { text: "\uD83D\uDD17 Possible server-side link wrapping"; font.bold: true }
                Repeater {
                    model: stack.reader.serverSideHints
                    Label { required property string modelData; text: modelData; textFormat: Text.PlainText; font.pixelSize: 11; color: palette.placeholderText }
                }
            }
        }

        BannerChrome {
            objectName: "phishingBanner"
            visible: stack.hasPhishing
            Layout.fillWidth: true
            tint: Qt.rgba(1, 0.58, 0, 0.12)
            ColumnLayout {
                width: parent.width
                spacing: 6
                Label {
                    textFormat: Text.PlainText
                    objectName: "phishingTitle"
                    text: (stack.hasPhishing && stack.findings.high ? "\u26A0 " : "\u2139 ") + "Trust advisory"
                    color: stack.hasPhishing && stack.findings.high ? "orange" : palette.text
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    text: "Tovrin Mail noticed patterns that sometimes appear in deceptive mail. This is advisory only; the message was not removed or altered."
                }
                Label {
                    visible: stack.hasPhishing && stack.findings.reputationMatch
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    text: "A configured URL reputation check flagged at least one link in this message."
                }
                Label {
                    visible: stack.hasPhishing && stack.findings.linkMismatches.length > 0
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    text: "At least one link\u2019s visible text may not match the underlying web address."
                }
                ToolButton {
                    id: details
                    objectName: "phishingDetails"
                    checkable: true
                    text: (checked ? "\u25BE " : "\u25B8 ") + "Details"
                    font.pixelSize: 11
                }
                ColumnLayout {
                    visible: details.checked
                    Layout.fillWidth: true
                    TextEdit {
                        visible: text.length > 0
                        Layout.fillWidth: true
                        readOnly: true; selectByMouse: true; wrapMode: TextEdit.Wrap
                        font.family: "monospace"; font.pixelSize: 10; color: palette.text
                        textFormat: TextEdit.PlainText
                        text: stack.hasPhishing ? stack.findings.signalsLine : ""
                    }
                    Repeater {
                        model: stack.hasPhishing ? stack.findings.linkMismatches : []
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
                }
                RowLayout {
                    spacing: 12
                    Button {
                        objectName: "notPhishingMenuButton"
                        text: "Not phishing"
                        onClicked: notPhishingMenu.popup()
                        Menu {
                            id: notPhishingMenu
                            MenuItem { text: "For this message"; onTriggered: stack.reader.markNotPhishing() }
                            MenuItem { text: "For this sender on this account"; onTriggered: stack.reader.markSenderNotPhishing() }
                        }
                    }
                    Button { text: "Move to Junk"; onClicked: stack.reader.moveToJunk() }
                    Button {
                        text: "Report phishing"
                        ToolTip.visible: hovered
                        ToolTip.text: "For Microsoft 365 and Microsoft consumer mail accounts, the message is reported to Microsoft. For other account types it is only moved to Junk."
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

        BannerChrome {
            objectName: "remoteContentBanner"
            visible: stack.reader.remoteNotice.length > 0
            Layout.fillWidth: true
            readonly property bool domainWarning: stack.reader.remoteNotice === "domainTrustWarning"
            tint: domainWarning ? Qt.rgba(1, 0.58, 0, 0.1) : Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.08)
            RowLayout {
                width: parent.width
                spacing: 12
                Label { textFormat: Text.PlainText; Layout.alignment: Qt.AlignTop; text: parent.parent.domainWarning ? "\uD83D\uDEE1" : "\uD83D\uDDBC" }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Label {
                        textFormat: Text.PlainText
                        objectName: "remoteNoticeTitle"
                        font.bold: true
                        text: stack.reader.remoteNotice === "domainTrustWarning"
                              ? "Trusted domain \u2014 some remote content still blocked" : "Remote HTML resources"
                    }
                    Label { textFormat: Text.PlainText; Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: 11; text: stack.reader.remoteNoticeText }
                    Button {
                        objectName: "loadRemoteContentButton"
                        highlighted: true
                        text: "Load remote content (this message)"
                        onClicked: stack.reader.loadRemoteContentOnce()
                    }
                    RowLayout {
                        spacing: 10
                        Button { flat: true; text: "Trust this sender"; onClicked: stack.reader.trustSender() }
                        Button { flat: true; text: "Why does this look broken?"; onClicked: stack.reader.showWhyBrokenSheet = true }
                        Button {
                            flat: true
                            visible: stack.reader.remoteNotice === "remoteContent"
                            text: "Remember sender\u2019s domain"
                            onClicked: stack.reader.rememberSenderDomain()
                        }
                    }
                }
            }
        }
    }
}
