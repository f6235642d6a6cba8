// Escape for the reminder overlays of one window. The topmost centre window shown takes it (even
// when it has nothing to act on: what lies under it is out of sight), else the first strip shown,
// unless the keyboard is in a part of the window that keeps its own Escape (an item around the
// focus with `keepsEscape` true, such as the inline composer): a strip takes Escape only when
// nothing else would.
// One shortcut for all of them: Qt fires neither of two enabled shortcuts for the same key.
import QtQuick

Item {
    id: router
    objectName: "reminderEscapeRouter"
    // Each with `shown` and takeEscape(); nulls (not loaded) are skipped.
    property var centres: []   // bottom to top
    property var strips: []    // top to bottom
    readonly property bool focusKeepsEscape: {
        for (let item = router.Window.activeFocusItem; item; item = item.parent)
            if (item.keepsEscape === true) return true
        return false
    }
    readonly property var owner: {
        for (let i = router.centres.length - 1; i >= 0; --i) {
            const c = router.centres[i]
            if (c && c.shown) return c
        }
        if (router.focusKeepsEscape) return null
        for (let j = 0; j < router.strips.length; ++j) {
            const s = router.strips[j]
            if (s && s.shown) return s
        }
        return null
    }
    readonly property bool claimsEscape: router.owner !== null

    Shortcut {
        objectName: "reminderEscape"
        sequence: "Escape"
        enabled: router.owner !== null
        onActivated: router.owner.takeEscape()
    }
}
