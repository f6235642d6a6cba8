// The hint that the server may rewrite links; made while it shows (see SecurityBanners).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

BannerChrome {
    id: hintsBanner
    objectName: "linkHintsBanner"
    required property var stack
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
            DetailsToggle { id: hintsDetails; objectName: "linkHintsDetails"; checked: stack.hintsOpen; onCheckedChanged: stack.hintsOpen = checked }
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
