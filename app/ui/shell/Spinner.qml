// The small indeterminate spinner: 16 by 16, always turning while shown.
import QtQuick
import QtQuick.Controls

Item {
    implicitWidth: 16
    implicitHeight: 16
    BusyIndicator {
        anchors.centerIn: parent
        width: 14
        height: 14
        padding: 0
        running: parent.visible
    }
}
