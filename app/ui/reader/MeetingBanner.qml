// The meeting card between the header and the security banners: an invitation, an update of a
// meeting on the calendar, or a cancellation, with the answer controls or the removal. The reader
// makes it (and loads this file) only while a meeting shows.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import TovrinMail.Shell

Item {
    id: banner
    objectName: "meetingBanner"
    required property var reader
    readonly property string mode: reader.meetingMode
    readonly property bool decisive: reader.meetingViewerResponse.length > 0
    visible: mode.length > 0
    implicitHeight: visible ? card.implicitHeight + 16 : 0

    Rectangle {
        id: card
        x: 16
        y: 8
        width: banner.width - 32
        implicitHeight: column.implicitHeight + 28
        radius: 12
        color: palette.alternateBase
        border.color: Qt.rgba(palette.mid.r, palette.mid.g, palette.mid.b, 0.45)

        ColumnLayout {
            id: column
            x: 14
            y: 14
            width: card.width - 28
            spacing: 0

            RowLayout {
                spacing: 12
                IconImage { Layout.alignment: Qt.AlignTop; name: "x-office-calendar"; source: "qrc:/TovrinMail/Shell/icons/x-office-calendar.svg"; sourceSize: Qt.size(22, 22); color: palette.text }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    RowLayout {
                        spacing: 10
                        Label {
                            objectName: "meetingTitle"
                            visible: banner.reader.meetingTitle.length > 0
                            Layout.fillWidth: true
                            text: banner.reader.meetingTitle
                            textFormat: Text.PlainText
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        Label {
                            textFormat: Text.PlainText
                            objectName: "meetingBadge"
                            visible: banner.reader.meetingBadge.length > 0
                            text: banner.reader.meetingBadge
                            font.pixelSize: 10
                            font.bold: true
                            leftPadding: 8; rightPadding: 8; topPadding: 3; bottomPadding: 3
                            background: Rectangle { radius: height / 2; color: Qt.rgba(0.5, 0.5, 0.5, 0.2) }
                        }
                    }
                    Label {
                        objectName: "meetingSubtitle"
                        visible: text.length > 0
                        Layout.fillWidth: true
                        text: banner.reader.meetingSubtitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: palette.placeholderText
                    }
                }
            }
            Label {
                visible: banner.reader.meetingAllDay
                Layout.topMargin: 12
                text: "Availability isn\u2019t previewed for all-day meetings."
                font.pixelSize: 10
                color: palette.placeholderText
            }
            ColumnLayout {
                objectName: "availabilityPeek"
                visible: banner.reader.peekState.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 12
                spacing: 6
                Label {
                    textFormat: Text.PlainText
                    text: banner.reader.peekCaption
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: palette.placeholderText
                }
                Label {
                    textFormat: Text.PlainText
                    visible: banner.reader.peekState === "noAddresses" || banner.reader.peekState === "empty"
                    text: banner.reader.peekState === "noAddresses" ? "No addresses available to check availability."
                                                                   : "No free/busy data returned for these addresses."
                    font.pixelSize: 10
                    color: palette.placeholderText
                }
                RowLayout {
                    visible: banner.reader.peekState === "loading"
                    spacing: 8
                    BusyMark {}
                    Label { text: "Loading\u2026"; font.pixelSize: 10; color: palette.placeholderText }
                }
                // The meeting's day, one row per address; read-only.
                Item {
                    id: timeline
                    objectName: "availabilityTimeline"
                    visible: banner.reader.peekState === "loaded"
                    Layout.fillWidth: true
                    readonly property var rows: banner.reader.peekRows
                    readonly property real track: width - 130
                    implicitHeight: 22 * Math.max(rows.length, 1) + 22
                    Repeater {
                        model: 25
                        Label {
                            textFormat: Text.PlainText
                            required property int index
                            visible: index % 3 === 0
                            x: 130 + timeline.track * index / 24 - width / 2
                            text: index < 24 ? index : ""
                            font.pixelSize: 9
                            color: palette.placeholderText
                        }
                    }
                    Repeater {
                        model: timeline.rows
                        Item {
                            required property var modelData
                            required property int index
                            y: 22 + index * 22
                            width: timeline.width
                            height: 22
                            Label {
                                width: 124
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.email
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 10
                                font.bold: modelData.highlighted
                            }
                            Rectangle {
                                x: 130
                                width: timeline.track
                                height: 16
                                anchors.verticalCenter: parent.verticalCenter
                                radius: 3
                                color: modelData.unknown ? "transparent" : Qt.rgba(0.5, 0.5, 0.5, 0.12)
                                border.color: modelData.unknown ? Qt.rgba(0.5, 0.5, 0.5, 0.4) : "transparent"
                                Repeater {
                                    model: modelData.slots
                                    Rectangle {
                                        required property var modelData
                                        x: parent.width * modelData.from
                                        width: Math.max(2, parent.width * (modelData.to - modelData.from))
                                        height: parent.height
                                        radius: 3
                                        color: modelData.busy ? Qt.rgba(0.85, 0.3, 0.25, 0.75) : Qt.rgba(0.35, 0.55, 0.85, 0.55)
                                    }
                                }
                            }
                        }
                    }
                    Rectangle {
                        objectName: "availabilityMeetingSlot"
                        x: 130 + timeline.track * banner.reader.peekMeetingFrom
                        y: 18
                        width: Math.max(2, timeline.track * (banner.reader.peekMeetingTo - banner.reader.peekMeetingFrom))
                        height: timeline.height - 18
                        color: "transparent"
                        border.color: palette.highlight
                        border.width: 2
                        radius: 3
                    }
                }
                Label {
                    objectName: "availabilityConflicts"
                    visible: banner.reader.peekState === "loaded" && text.length > 0
                    Layout.fillWidth: true
                    text: banner.reader.peekConflictText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: palette.placeholderText
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.topMargin: 12; Layout.bottomMargin: 12; implicitHeight: 1; color: palette.mid }

            Label {
                objectName: "staysAccepted"
                visible: banner.reader.meetingStaysAccepted
                text: "No time change in this update \u2014 you stay accepted."
                font.pixelSize: 10
                color: palette.placeholderText
            }
            ColumnLayout {
                objectName: "meetingCancellation"
                visible: !banner.reader.meetingStaysAccepted && banner.mode === "cancelled"
                spacing: 8
                Label { text: "Calendar"; font.bold: true; font.pixelSize: 11; color: palette.placeholderText }
                Button {
                    objectName: "removeFromCalendarButton"
                    visible: banner.reader.meetingOnCalendar && !banner.reader.meetingRemoved
                    enabled: !banner.reader.meetingBusy
                    text: "Remove from calendar"
                    palette.buttonText: AlertColour.on(parent.palette)
                    onClicked: banner.reader.removeMeetingFromCalendar()
                }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: palette.placeholderText
                    text: banner.reader.meetingRemoved ? "Removed from your calendar."
                        : banner.reader.meetingOnCalendar ? "Removes matching meetings from Tovrin Mail and your calendar account when supported."
                        : "This meeting is not on your calendar (it may already have been removed)."
                }
            }
            ColumnLayout {
                objectName: "meetingAnswer"
                visible: !banner.reader.meetingStaysAccepted && banner.mode !== "cancelled"
                spacing: 8
                Label { textFormat: Text.PlainText; text: banner.reader.meetingHeadline; font.bold: true; font.pixelSize: 11; color: palette.placeholderText }
                RowLayout {
                    visible: !banner.decisive
                    spacing: 8
                    Button { objectName: "acceptButton"; text: "Accept"; enabled: !banner.reader.meetingBusy; onClicked: banner.reader.replyToMeeting("accept") }
                    Button { objectName: "tentativeButton"; text: "Tentative"; enabled: !banner.reader.meetingBusy; onClicked: banner.reader.replyToMeeting("tentative") }
                    Button { objectName: "declineButton"; text: "Decline"; enabled: !banner.reader.meetingBusy; onClicked: banner.reader.replyToMeeting("decline") }
                }
                Button {
                    objectName: "responseMenuButton"
                    visible: banner.decisive
                    text: (banner.reader.meetingViewerResponse === "accepted" ? "Accepted"
                          : banner.reader.meetingViewerResponse === "tentative" ? "Tentative" : "Declined")
                    // The arrow after the answer says a menu opens.
                    icon.name: "pan-down"
                    icon.source: "qrc:/TovrinMail/Shell/icons/pan-down.svg"
                    icon.color: palette.buttonText
                    icon.width: 12
                    icon.height: 12
                    LayoutMirroring.enabled: true
                    onClicked: responseMenuLoader.made().popup()
                    MadeOnFirstUse {
                        id: responseMenuLoader
                        objectName: "responseMenuLoader"
                        sourceComponent: Menu {
                            MenuItem { text: "Accept"; enabled: !banner.reader.meetingBusy && banner.reader.meetingViewerResponse !== "accepted"; onTriggered: banner.reader.replyToMeeting("accept") }
                            MenuItem { text: "Tentative"; enabled: !banner.reader.meetingBusy && banner.reader.meetingViewerResponse !== "tentative"; onTriggered: banner.reader.replyToMeeting("tentative") }
                            MenuItem { text: "Decline"; enabled: !banner.reader.meetingBusy && banner.reader.meetingViewerResponse !== "declined"; onTriggered: banner.reader.replyToMeeting("decline") }
                        }
                    }
                }
                Label {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: banner.reader.meetingDetail
                    wrapMode: Text.Wrap
                    font.pixelSize: 10
                    color: palette.placeholderText
                }
            }
            BusyMark { visible: banner.reader.meetingBusy; size: 24; Layout.topMargin: 8 }
            Label {
                objectName: "meetingReplySent"
                visible: text.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: banner.reader.meetingReplySent === "accept" ? "Reply sent: Accepted"
                    : banner.reader.meetingReplySent === "tentative" ? "Reply sent: Tentative"
                    : banner.reader.meetingReplySent === "decline" ? "Reply sent: Declined" : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "meetingError"
                visible: banner.reader.meetingError.length > 0
                Layout.fillWidth: true
                Layout.topMargin: 6
                text: banner.reader.meetingError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: AlertColour.on(palette)
            }
        }
    }
}
