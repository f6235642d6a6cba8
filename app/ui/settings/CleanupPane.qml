// The "Conversation cleanup" group: the strictness of Mail > Clean up, a preset or four custom
// thresholds, each stored the moment it changes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TovrinMail.Settings

ColumnLayout {
    id: pane
    objectName: "cleanupPane"
    spacing: 8
    CleanupPaneSettings { id: settings }

    component Note: Label {
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: palette.placeholderText
        textFormat: Text.PlainText
    }
    component Threshold: RowLayout {
        property string label
        property int value
        property int from
        property int to
        property int step
        signal modified(int value)
        Label { textFormat: Text.PlainText; text: label + value + " characters" }
        SpinBox {
            from: parent.from; to: parent.to; stepSize: parent.step
            value: parent.value
            onValueModified: parent.modified(value)
        }
    }
    RowLayout {
        Label { text: "Cleanup strictness" }
        ComboBox {
            objectName: "cleanupStrictnessPicker"
            Layout.preferredWidth: 240
            model: settings.strictnessLabels
            currentIndex: settings.strictnessIndex
            onActivated: i => settings.strictnessIndex = i
        }
    }
    Note { objectName: "cleanupHelp"; text: settings.help }
    ColumnLayout {
        objectName: "cleanupCustomRows"
        visible: settings.custom
        Threshold {
            objectName: "cleanupMinNewest"
            label: "Newest message: min. "; value: settings.minNewestChars; from: 20; to: 500; step: 5
            onModified: v => settings.minNewestChars = v
        }
        Threshold {
            objectName: "cleanupMinOlderToken"
            label: "Older message token: min. "; value: settings.minOlderTokenChars; from: 8; to: 200; step: 1
            onModified: v => settings.minOlderTokenChars = v
        }
        Threshold {
            objectName: "cleanupBodyPrefix"
            label: "Older body sample: "; value: settings.olderBodyPrefix; from: 40; to: 2000; step: 10
            onModified: v => settings.olderBodyPrefix = v
        }
        Threshold {
            objectName: "cleanupSnippetPrefix"
            label: "Older snippet sample: "; value: settings.olderSnippetPrefix; from: 20; to: 500; step: 5
            onModified: v => settings.olderSnippetPrefix = v
        }
    }
    Note { text: "Used by the Clean up button above the message list. Lower thresholds may match more threads but increase the risk of wrong deletions." }
}
