// The remote-content notice: one line with its main action, the explanation and the other
// actions on demand; made while it shows (see SecurityBanners).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

BannerChrome {
    id: remoteBanner
    objectName: "remoteContentBanner"
    required property var stack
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
            DetailsToggle { id: remoteDetails; objectName: "remoteContentDetails"; checked: stack.remoteOpen; onCheckedChanged: stack.remoteOpen = checked }
            Button {
                objectName: "loadRemoteContentButton"
                highlighted: true
                text: "Load remote content (this message)"
                onClicked: stack.reader.loadRemoteContentOnce()
            }
        }
        // Made while open: most banners are never opened.
        Loader {
            Layout.fillWidth: true
            active: remoteDetails.checked
            visible: active
            sourceComponent: ColumnLayout {
                objectName: "remoteContentDetailsPanel"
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
