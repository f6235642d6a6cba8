// A security banner's "Details" toggle: its explanation and other actions open on demand.
import QtQuick
import QtQuick.Controls

ToolButton {
    checkable: true
    text: checked ? "Hide details" : "Details"
    font.pixelSize: 11
}
