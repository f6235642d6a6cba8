// The security banners above the body, in this order: server-side link wrapping hints, the
// phishing advisory, one remote-content notice. Each is one line with its main action; the
// explanation and the other actions open on demand ("Details"), so the body keeps its room.
// Nothing is drawn when no banner shows.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

Rectangle {
    id: stack
    objectName: "securityBanners"
    required property var reader
    readonly property var findings: reader.phishing
    readonly property bool hasPhishing: findings !== undefined && findings.high !== undefined
    readonly property bool showsHints: reader.serverSideHints.length > 0
    readonly property bool showsRemote: reader.remoteNotice.length > 0
    readonly property bool anyShown: showsHints || hasPhishing || showsRemote
    color: palette.alternateBase
    visible: anyShown
    implicitHeight: anyShown ? column.implicitHeight + 8 : 0

    // A message of its own starts with every banner folded.
    Connections {
        target: stack.reader
        function onMessageKeyChanged() {
            hintsDetails.checked = false
            details.checked = false
            remoteDetails.checked = false
        }
    }

    ColumnLayout {
        id: column
        x: 12
        y: 4
        width: stack.width - 24
        spacing: 4

        BannerChrome {
            id: hintsBanner
            objectName: "linkHintsBanner"
            visible: stack.showsHints
            Layout.fillWidth: true
            tint: Qt.rgba(0, 0.48, 1, 0.1)
            ColumnLayout {
                width: parent.width
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: "Possible server-side link wrapping"
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    DetailsToggle { id: hintsDetails; objectName: "linkHintsDetails" }
                }
                Repeater {
                    model: hintsDetails.checked ? stack.reader.serverSideHints : []
                    Label {
                        required property string modelData
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: palette.placeholderText
                    }
                }
            }
        }

        BannerChrome {
            id: phishingBanner
            objectName: "phishingBanner"
            visible: stack.hasPhishing
            Layout.fillWidth: true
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
                    DetailsToggle { id: details; objectName: "phishingDetails" }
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
                }
                ColumnLayout {
                    objectName: "phishingDetailsPanel"
                    visible: details.checked
                    Layout.fillWidth: true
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

        BannerChrome {
            id: remoteBanner
            objectName: "remoteContentBanner"
            visible: stack.showsRemote
            Layout.fillWidth: true
            readonly property bool domainWarning: stack.reader.remoteNotice === "domainTrustWarning"
            tint: domainWarning ? Qt.rgba(1, 0.58, 0, 0.1) : Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.08)
            ColumnLayout {
                width: parent.width
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    IconImage {
                        objectName: "remoteNoticeIcon"
                        name: remoteBanner.domainWarning ? "security-high" : "image-x-generic"
                        source: remoteBanner.domainWarning ? "qrc:/TovrinMail/Shell/icons/security-high.svg" : "qrc:/TovrinMail/Shell/icons/image-x-generic.svg"
                        sourceSize: Qt.size(14, 14)
                        color: remoteBanner.domainWarning ? AlertColour.caution(palette) : palette.placeholderText
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: "remoteNoticeTitle"
                        Layout.fillWidth: true
                        font.bold: true
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        text: remoteBanner.domainWarning
                              ? "Trusted domain \u2014 some remote content still blocked" : "Remote HTML resources"
                    }
                    DetailsToggle { id: remoteDetails; objectName: "remoteContentDetails" }
                    Button {
                        objectName: "loadRemoteContentButton"
                        highlighted: true
                        text: "Load remote content (this message)"
                        onClicked: stack.reader.loadRemoteContentOnce()
                    }
                }
                ColumnLayout {
                    objectName: "remoteContentDetailsPanel"
                    visible: remoteDetails.checked
                    Layout.fillWidth: true
                    spacing: 6
                    Label { textFormat: Text.PlainText; Layout.fillWidth: true; wrapMode: Text.Wrap; font.pixelSize: 11; text: stack.reader.remoteNoticeText }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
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

    component DetailsToggle: ToolButton {
        checkable: true
        text: checked ? "Hide details" : "Details"
        font.pixelSize: 11
    }
}
