// The security banners above the body, in this order: server-side link wrapping hints, the
// phishing advisory, one remote-content notice. Each is one line with its main action; the
// explanation and the other actions open on demand ("Details"), so the body keeps its room.
// Nothing is drawn when no banner shows, and a banner is made (its file loaded) only while it
// shows: an ordinary message makes none.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: stack
    objectName: "securityBanners"
    required property var reader
    readonly property var findings: reader.phishing
    readonly property bool hasPhishing: findings !== undefined && findings.high !== undefined
    readonly property bool showsHints: reader.serverSideHints.length > 0
    readonly property bool showsRemote: reader.remoteNotice.length > 0
    readonly property bool anyShown: showsHints || hasPhishing || showsRemote
    // Which banners have their details open: kept here, so a banner made again keeps its own.
    property bool hintsOpen: false
    property bool phishingOpen: false
    property bool remoteOpen: false
    color: palette.alternateBase
    visible: anyShown
    implicitHeight: anyShown ? column.implicitHeight + 8 : 0

    // A message of its own starts with every banner folded.
    Connections {
        target: stack.reader
        function onMessageKeyChanged() {
            stack.hintsOpen = false
            stack.phishingOpen = false
            stack.remoteOpen = false
        }
    }

    ColumnLayout {
        id: column
        x: 12
        y: 4
        width: stack.width - 24
        spacing: 4

        Banner {
            shown: stack.showsHints
            Component.onCompleted: setSource("qrc:/TovrinMail/Reader/LinkHintsBanner.qml", { stack: stack })
        }
        Banner {
            shown: stack.hasPhishing
            Component.onCompleted: setSource("qrc:/TovrinMail/Reader/PhishingBanner.qml", { stack: stack })
        }
        Banner {
            shown: stack.showsRemote
            Component.onCompleted: setSource("qrc:/TovrinMail/Reader/RemoteContentBanner.qml", { stack: stack })
        }
    }

    // A banner while it shows; out of the column's spacing while it does not.
    component Banner: Loader {
        property bool shown: false
        Layout.fillWidth: true
        active: shown
        visible: shown
    }
}
