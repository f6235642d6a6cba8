// The "Appearance" group: theme, background gradient and window transparency, bound straight to
// the appearance store, which keeps every change at once (also while a slider moves).
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TovrinMail.Shell

ColumnLayout {
    id: pane
    objectName: "appearancePane"
    readonly property var store: AppContext.appearance
    spacing: 8

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
    }
    component ColourButton: RowLayout {
        id: colourRow
        property string label
        property color value
        signal picked(color colour)
        Label { textFormat: Text.PlainText; text: colourRow.label; Layout.preferredWidth: 120 }
        Rectangle {
            objectName: "swatch:" + colourRow.label
            width: 40; height: 22; radius: 4
            color: colourRow.value
            border.color: palette.mid
            TapHandler { onTapped: dialog.open() }
        }
        ColorDialog {
            id: dialog
            title: colourRow.label
            selectedColor: colourRow.value
            onAccepted: colourRow.picked(selectedColor)
        }
    }

    RowLayout {
        Label { text: "Theme" }
        ComboBox {
            objectName: "themePicker"
            readonly property var values: ["system", "light", "dark"]
            model: ["Match system", "Light", "Dark"]
            currentIndex: Math.max(0, values.indexOf(pane.store.theme))
            onActivated: index => pane.store.theme = values[index]
        }
    }
    Note { text: "\"Match system\" follows the desktop's light or dark mode." }

    Switch {
        objectName: "gradientSwitch"
        text: "Background gradient"
        checked: pane.store.gradientEnabled
        onToggled: pane.store.gradientEnabled = checked
    }
    ColumnLayout {
        objectName: "gradientRows"
        visible: pane.store.gradientEnabled
        spacing: 8
        Layout.fillWidth: true
        ColourButton {
            label: "Gradient start"
            value: pane.store.gradientStart
            onPicked: colour => pane.store.gradientStart = colour
        }
        ColourButton {
            label: "Gradient end"
            value: pane.store.gradientEnd
            onPicked: colour => pane.store.gradientEnd = colour
        }
        ColumnLayout {
            spacing: 6
            Label {
                textFormat: Text.PlainText
                objectName: "gradientStrengthLabel"
                text: "Gradient strength: " + Math.floor(pane.store.gradientOpacity * 100) + "%"
            }
            Slider {
                objectName: "gradientStrengthSlider"
                from: 0; to: 1
                value: pane.store.gradientOpacity
                onMoved: pane.store.gradientOpacity = value
            }
        }
    }

    ColumnLayout {
        spacing: 6
        Label {
            textFormat: Text.PlainText
            objectName: "windowTransparencyLabel"
            text: "Window opacity: " + Math.floor(pane.store.windowOpacity * 100) + "%"
        }
        Slider {
            objectName: "windowTransparencySlider"
            from: 0.25; to: 1
            value: pane.store.windowOpacity
            onMoved: pane.store.windowOpacity = value
        }
    }
    Note {
        text: "Uses the whole-window alpha: you can see the desktop behind Tovrin Mail when below 100%. "
              + "This needs a compositing window manager; where the desktop has none, windows stay opaque."
    }
}
