// The HTML body: our own document in a web view with page scripts off, in the reader's private
// profile (its request guard holds back what the remote-content policy refuses); navigations
// are answered by the reader, a hovered link shows in the status line under the page.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtWebEngine

Rectangle {
    id: body
    required property var reader
    color: palette.base

    function show() {
        if (body.reader.documentUrl.toString().length === 0)
            return
        if (web.url.toString() === body.reader.documentUrl.toString())
            web.reload()
        else
            web.url = body.reader.documentUrl
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        WebEngineView {
            id: web
            objectName: "readerWebView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            profile: body.reader.profile
            onNavigationRequested: function(request) {
                if (!body.reader.acceptNavigation(request.url, request.navigationType, request.isMainFrame))
                    request.reject()
            }
            // A link aimed at another window is a click like any other; no window is made.
            onNewWindowRequested: function(request) { body.reader.linkRequestedNewWindow(request.requestedUrl) }
            onLinkHovered: function(hoveredUrl) { body.reader.setHoveredLink(hoveredUrl) }
            Component.onCompleted: {
                // Set once the profile is, before any page: read ahead of the profile binding, the
                // view's settings make the engine's default profile, a second one held for nothing.
                settings.javascriptEnabled = false
                settings.javascriptCanOpenWindows = false
                settings.javascriptCanAccessClipboard = false
                // Our documents are local pages: their remote loads are decided by the profile's
                // request guard (the remote-content gate), not refused wholesale here.
                settings.localContentCanAccessRemoteUrls = true
                settings.localContentCanAccessFileUrls = false
                settings.pluginsEnabled = false
                settings.autoLoadIconsForPage = false
                settings.focusOnNavigationEnabled = false
                settings.errorPageEnabled = false
                settings.hyperlinkAuditingEnabled = false
                body.show()
            }
        }
        Label {
            objectName: "linkStatusLine"
            visible: body.reader.linkHoverStatusText.length > 0
            Layout.fillWidth: true
            leftPadding: 12; rightPadding: 12; topPadding: 6; bottomPadding: 6
            text: body.reader.linkHoverStatusText
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            maximumLineCount: 2
            font.pixelSize: 11
            color: palette.placeholderText
            background: Rectangle { color: palette.window }
        }
    }
    Connections {
        target: body.reader
        function onDocumentChanged() { body.show() }
    }
}
