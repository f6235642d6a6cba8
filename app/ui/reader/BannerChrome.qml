// The common look of the reader's banners: content inset 8 by 4, a tint, rounded corners.
import QtQuick

Rectangle {
    id: chrome
    property color tint: "transparent"
    default property alias content: inner.data
    radius: 6
    color: tint
    implicitHeight: inner.childrenRect.height + 8
    Item {
        id: inner
        x: 8
        y: 4
        width: chrome.width - 16
        height: childrenRect.height
    }
}
