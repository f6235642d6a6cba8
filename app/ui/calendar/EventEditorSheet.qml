// The event editor sheet: the detail view, or the edit form once the user chose Edit, over one
// editor; open while the application model holds a draft.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Calendar

Popup {
    id: sheet
    required property EventEditor editor
    objectName: "eventEditorSheet"
    modal: true
    visible: editor.open
    anchors.centerIn: parent
    width: Math.max(560, parent ? parent.width * 0.6 : 560)
    height: Math.max(520, parent ? parent.height * 0.8 : 520)
    closePolicy: Popup.CloseOnEscape
    onClosed: editor.close()

    // Made while open: the sheet sits in every main window from the start.
    Loader {
        anchors.fill: parent
        active: sheet.editor.open
        sourceComponent: sheet.editor.editing ? form : detail
    }
    Component {
        id: detail
        EventDetailView { editor: sheet.editor }
    }
    Component {
        id: form
        EventEditForm { editor: sheet.editor }
    }
    DeclineProposeSheet { editor: sheet.editor }
    DeclineRangeSheet { editor: sheet.editor }
}
