// A date and time that is picked, not typed: the day from a month shown on request, the hour and
// minute from their own boxes. The keyboard reaches all of it: Space or Return opens the month,
// the arrow keys move the day (a week up and down), Page Up and Page Down the month, Return picks
// and Escape closes. Emits picked() with the new local date and time; the value itself is the
// owner's to change.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: picker
    property string label
    property date value
    signal picked(date value)
    spacing: 6

    function at(year, month, day, hour, minute) {
        return new Date(year, month, day, hour, minute, 0, 0)
    }
    function pickDay(day) {
        picker.picked(at(day.getFullYear(), day.getMonth(), day.getDate(), value.getHours(), value.getMinutes()))
    }
    function pickTime(hour, minute) {
        picker.picked(at(value.getFullYear(), value.getMonth(), value.getDate(), hour, minute))
    }
    function twoDigits(n) { return (n < 10 ? "0" : "") + n }

    Label { textFormat: Text.PlainText; text: picker.label; Layout.preferredWidth: 60 }
    Button {
        id: dayButton
        objectName: picker.objectName + "Day"
        text: picker.value.toLocaleDateString(Qt.locale(), "ddd d MMM yyyy")
        Layout.fillWidth: true
        Accessible.name: picker.label + ": " + text
        onClicked: monthPopup.open()
        Keys.onReturnPressed: monthPopup.open()
    }
    SpinBox {
        objectName: picker.objectName + "Hour"
        from: 0
        to: 23
        editable: true
        value: picker.value.getHours()
        textFromValue: (v) => picker.twoDigits(v)
        valueFromText: (t) => parseInt(t, 10)
        Accessible.name: picker.label + " hour"
        Layout.preferredWidth: 96
        onValueModified: picker.pickTime(value, picker.value.getMinutes())
    }
    Label { text: ":" }
    SpinBox {
        objectName: picker.objectName + "Minute"
        from: 0
        to: 59
        editable: true
        value: picker.value.getMinutes()
        textFromValue: (v) => picker.twoDigits(v)
        valueFromText: (t) => parseInt(t, 10)
        Accessible.name: picker.label + " minute"
        Layout.preferredWidth: 96
        onValueModified: picker.pickTime(picker.value.getHours(), value)
    }

    Popup {
        id: monthPopup
        objectName: picker.objectName + "Month"
        parent: dayButton
        y: dayButton.height
        padding: 8
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            color: palette.window
            border.color: palette.mid
            radius: 4
        }
        // The day the keyboard is on; the month shown is its month.
        property date cursor: picker.value
        onAboutToShow: cursor = picker.at(picker.value.getFullYear(), picker.value.getMonth(), picker.value.getDate(), 12, 0)
        onOpened: keys.forceActiveFocus()
        onClosed: dayButton.forceActiveFocus()

        function moveDays(n) {
            cursor = picker.at(cursor.getFullYear(), cursor.getMonth(), cursor.getDate() + n, 12, 0)
        }
        function moveMonths(n) {
            // The same day of the other month, or its last day when it is shorter.
            const last = new Date(cursor.getFullYear(), cursor.getMonth() + n + 1, 0).getDate()
            cursor = picker.at(cursor.getFullYear(), cursor.getMonth() + n, Math.min(cursor.getDate(), last), 12, 0)
        }
        function choose(day) {
            picker.pickDay(day)
            close()
        }

        contentItem: FocusScope {
            id: keys
            implicitWidth: column.implicitWidth
            implicitHeight: column.implicitHeight
            Keys.onPressed: (event) => {
                switch (event.key) {
                case Qt.Key_Left: monthPopup.moveDays(-1); break
                case Qt.Key_Right: monthPopup.moveDays(1); break
                case Qt.Key_Up: monthPopup.moveDays(-7); break
                case Qt.Key_Down: monthPopup.moveDays(7); break
                case Qt.Key_PageUp: monthPopup.moveMonths(-1); break
                case Qt.Key_PageDown: monthPopup.moveMonths(1); break
                case Qt.Key_Return:
                case Qt.Key_Enter:
                case Qt.Key_Space: monthPopup.choose(monthPopup.cursor); break
                default: return
                }
                event.accepted = true
            }
            ColumnLayout {
                id: column
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    ToolButton {
                        text: "Previous month"
                        display: AbstractButton.IconOnly
                        icon.name: "pan-start"
                        icon.source: "qrc:/TovrinMail/Shell/icons/pan-start.svg"
                        icon.color: palette.buttonText
                        focusPolicy: Qt.NoFocus
                        onClicked: monthPopup.moveMonths(-1)
                    }
                    Label {
                        textFormat: Text.PlainText
                        objectName: picker.objectName + "MonthTitle"
                        text: monthPopup.cursor.toLocaleDateString(Qt.locale(), "MMMM yyyy")
                        font.bold: true
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    ToolButton {
                        text: "Next month"
                        display: AbstractButton.IconOnly
                        icon.name: "pan-end"
                        icon.source: "qrc:/TovrinMail/Shell/icons/pan-end.svg"
                        icon.color: palette.buttonText
                        focusPolicy: Qt.NoFocus
                        onClicked: monthPopup.moveMonths(1)
                    }
                }
                DayOfWeekRow {
                    locale: grid.locale
                    Layout.fillWidth: true
                    delegate: Label {
                        required property string shortName
                        textFormat: Text.PlainText
                        text: shortName
                        font.pixelSize: 11
                        color: palette.placeholderText
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                MonthGrid {
                    id: grid
                    month: monthPopup.cursor.getMonth()
                    year: monthPopup.cursor.getFullYear()
                    locale: Qt.locale()
                    Layout.fillWidth: true
                    delegate: Rectangle {
                        required property int day
                        required property int month
                        required property int year
                        readonly property bool inMonth: month === grid.month
                        readonly property bool isChosen: year === picker.value.getFullYear()
                            && month === picker.value.getMonth() && day === picker.value.getDate()
                        readonly property bool isCursor: year === monthPopup.cursor.getFullYear()
                            && month === monthPopup.cursor.getMonth() && day === monthPopup.cursor.getDate()
                        implicitWidth: 30
                        implicitHeight: 26
                        radius: 4
                        color: isChosen ? palette.highlight : "transparent"
                        border.width: isCursor ? 1 : 0
                        border.color: palette.highlight
                        TapHandler { onTapped: monthPopup.choose(picker.at(parent.year, parent.month, parent.day, 12, 0)) }
                        Label {
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: parent.day
                            opacity: parent.inMonth ? 1 : 0.4
                            color: parent.isChosen ? palette.highlightedText : palette.windowText
                        }
                    }
                }
            }
        }
    }
}
