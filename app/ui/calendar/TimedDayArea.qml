// One day's timed events over the hour grid, in side-by-side lanes (positions from the view-model).
import QtQuick
import TovrinMail.Calendar

Item {
    id: area
    required property CalendarView view
    required property string day
    required property var blocks
    required property int totalColumns

    Column {
        enabled: false
        Repeater {
            model: area.view.hourLabels
            Item {
                width: area.width
                height: 44
                Rectangle { width: parent.width; height: 1; color: Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.22) }
                Rectangle { y: 1; width: parent.width; height: 43; color: palette.button; opacity: 0.5 }
            }
        }
    }
    Repeater {
        model: area.blocks
        EventBlock {
            required property var modelData
            view: area.view
            day: area.day
            entry: modelData
            slotWidth: area.view.slotWidth(area.width, area.totalColumns)
            x: area.view.slotX(area.width, area.totalColumns, modelData.column)
        }
    }
}
