// The label column of the composer's field rows.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Label {
    Layout.alignment: Qt.AlignLeft | Qt.AlignTop
    Layout.topMargin: 6
    color: palette.placeholderText
}
