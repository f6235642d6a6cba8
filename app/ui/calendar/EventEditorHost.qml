// The event editor sheet over the calendar model, for windows that load it by path: it opens
// whenever the model holds an editor draft.
import QtQuick
import TovrinMail.Calendar

Item {
    id: host
    objectName: "eventEditorHost"
    property QtObject calendar: null

    EventEditor {
        id: editor
        calendar: host.calendar
    }
    EventEditorSheet {
        editor: editor
    }
}
