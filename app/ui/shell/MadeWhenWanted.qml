// A prompt, sheet or notice made (and its file loaded, when given by its path) the first time it
// is wanted, then kept: most are never wanted in a session.
import QtQuick

Loader {
    property bool wanted: false
    active: false
    onWantedChanged: if (wanted) active = true
    Component.onCompleted: if (wanted) active = true
}
