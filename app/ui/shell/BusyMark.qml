// What stands for work under way: a still mark beside the words that say what runs. Never an
// animation: a turning indicator makes Qt Quick draw the whole window again at the display's rate
// for as long as the work runs (a whole first sync), which costs cores with software rendering.
import QtQuick
import QtQuick.Controls.impl

IconImage {
    property int size: 16
    name: "view-refresh"
    source: "qrc:/TovrinMail/Shell/icons/view-refresh.svg"
    sourceSize: Qt.size(size, size)
    color: palette.placeholderText
}
