// A menu made the first time it opens, then kept: most menus are never opened in a session.
import QtQuick

Loader {
    active: false
    // The menu, made if need be.
    function made() {
        active = true
        return item
    }
}
