// The header: subject, the chips (important, colour category, follow-up), one address row
// each for sender, recipients, copies and reply-to, and the date. A row's open state belongs to its identity
// (message and row), so another message starts with every row collapsed.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

ColumnLayout {
    id: header
    objectName: "readerHeader"
    required property var reader
    property var expanded: ({})
    spacing: 6

    Label {
        objectName: "subjectLabel"
        Layout.fillWidth: true
        text: header.reader.subject
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 20
        font.bold: true
    }
    // Made only while a chip shows: most messages have none.
    Loader {
        Layout.fillWidth: true
        active: header.reader.important || header.reader.categoryLabel.length > 0 || header.reader.followUpText.length > 0
        visible: active
        sourceComponent: RowLayout {
            objectName: "chipsRow"
            spacing: 10
            RowLayout {
                objectName: "importantChip"
                visible: header.reader.important
                spacing: 4
                IconImage { name: "emblem-important"; source: "qrc:/TovrinMail/Shell/icons/emblem-important.svg"; sourceSize: Qt.size(12, 12); color: AlertColour.caution(palette) }
                Label { objectName: "importantMark"; text: "Important"; color: AlertColour.caution(palette); font.pixelSize: 11 }
            }
            Rectangle {
                objectName: "categoryChip"
                visible: header.reader.categoryLabel.length > 0
                radius: height / 2
                property color swatch: header.reader.categoryColor.length > 0 ? header.reader.categoryColor : "gray"
                color: Qt.rgba(swatch.r, swatch.g, swatch.b, 0.22)
                implicitWidth: categoryText.implicitWidth + 16
                implicitHeight: categoryText.implicitHeight + 8
                Label { textFormat: Text.PlainText; id: categoryText; anchors.centerIn: parent; text: header.reader.categoryLabel; font.pixelSize: 11 }
            }
            RowLayout {
                objectName: "followUpChip"
                visible: header.reader.followUpText.length > 0
                spacing: 4
                IconImage { name: "alarm"; source: "qrc:/TovrinMail/Shell/icons/alarm.svg"; sourceSize: Qt.size(12, 12); color: palette.placeholderText }
                Label {
                    textFormat: Text.PlainText
                    text: header.reader.followUpText
                    color: palette.placeholderText
                    font.pixelSize: 11
                }
            }
        }
    }
    Repeater {
        model: header.reader.addressRows
        AddressRow {
            required property var modelData
            Layout.fillWidth: true
            Layout.fillHeight: false  // rows keep their own height, one under the other
            identity: modelData.identity
            label: modelData.label
            combined: modelData.combined
            addresses: modelData.addresses
            open: header.expanded[modelData.identity] === true
            onToggled: {
                const next = Object.assign({}, header.expanded)
                next[identity] = !open
                header.expanded = next
            }
        }
    }
    RowLayout {
        objectName: "dateRow"
        Layout.fillWidth: true
        spacing: 10
        // The address rows' disclosure column.
        Item { implicitWidth: dateDisclosureWidth.implicitWidth; implicitHeight: 1 }
        ToolButton { id: dateDisclosureWidth; visible: false; display: AbstractButton.IconOnly; icon.name: "pan-end"; icon.source: "qrc:/TovrinMail/Shell/icons/pan-end.svg"; icon.width: 12; icon.height: 12; padding: 0 }
        Label {
            textFormat: Text.PlainText
            Layout.minimumWidth: 72
            text: "Date"
            color: palette.placeholderText
        }
        Label {
            objectName: "dateLabel"
            Layout.fillWidth: true
            text: header.reader.dateText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
