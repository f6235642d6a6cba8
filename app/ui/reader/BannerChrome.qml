// The common look of the reader's banners: content inset 10, a tint, rounded corners.
import QtQuick

Rectangle {
    id: chrome
    property color tint: "transparent"
    default property alias content: inner.data
    radius: 8
    color: tint
    implicitHeight: inner.childrenRect.height + 20
    Item {
        id: inner
        x: 10
        y: 10
        width: chrome.width - 20
        height: childrenRect.height
    }
}
