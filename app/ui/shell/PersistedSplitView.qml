// Two panes side by side whose divider position survives restarts: the left pane's share of
// the width is kept in the settings under storageKey (written shortly after a drag ends, not on
// every move). When the split itself is resized (the window grows or shrinks) the left pane
// keeps its share, so a window resized after start looks as it will after a restart. A
// collapsible split hides its left pane while `collapsed` is true and reports a pane dragged to
// the edge through collapsedByUser; opening it again restores its last width.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

SplitView {
    id: split
    property alias storageKey: keeper.storageKey
    property alias minFraction: keeper.minFraction
    property alias maxFraction: keeper.maxFraction
    property alias collapsible: keeper.collapsible
    property alias defaultFraction: keeper.defaultFraction
    property bool collapsed: false
    property Component leftContent
    property Component rightContent
    readonly property alias leftPane: leftHost
    readonly property alias rightPane: rightHost
    property bool placed: false
    // The left pane's share of the width, kept while the split is resized; -1 until placed.
    property real share: -1
    // Set after the open width has been recorded, never by a binding on `collapsed`.
    property bool leftHidden: collapsible && collapsed
    signal collapsedByUser()

    orientation: Qt.Horizontal

    SplitPosition {
        id: keeper
        settings: AppContext.settings
    }

    function place() {
        if (split.collapsible && split.collapsed) return
        const w = keeper.restoredWidth(split.width)
        if (w < 0) return
        leftHost.SplitView.preferredWidth = w
        split.share = w / split.width
        split.placed = true
    }

    onWidthChanged: {
        if (!placed) {
            place()
        } else if (!split.leftHidden && split.share >= 0 && split.width > 10) {
            leftHost.SplitView.preferredWidth = split.share * split.width
        }
    }
    Component.onCompleted: place()
    Component.onDestruction: keeper.flush()

    onCollapsedChanged: {
        if (!split.collapsible) return
        if (split.collapsed) {
            keeper.collapsing(leftHost.width, split.width)
            split.leftHidden = true
        } else {
            split.leftHidden = false
            const w = keeper.expandedWidth(split.width)
            if (w >= 0) {
                leftHost.SplitView.preferredWidth = w
                split.share = w / split.width
                split.placed = true
            }
        }
    }

    Item {
        id: leftHost
        objectName: "splitLeftPane"
        visible: !split.leftHidden
        SplitView.minimumWidth: 0
        clip: true
        onWidthChanged: {
            if (!visible || !split.placed) return
            if (split.width > 10) split.share = width / split.width
            if (keeper.leftWidthChanged(width, split.width)) split.collapsedByUser()
        }
        Loader {
            anchors.fill: parent
            sourceComponent: split.leftContent
        }
    }

    Item {
        id: rightHost
        objectName: "splitRightPane"
        SplitView.fillWidth: true
        clip: true
        Loader {
            anchors.fill: parent
            sourceComponent: split.rightContent
        }
    }
}
