// An icon-only command of the mail toolbar with its hover tip and help text. The icon comes from
// the desktop's icon theme, else from the application's own set: never a font glyph, which a
// desktop without that font shows as an empty box.
import QtQuick
import QtQuick.Controls

ToolButton {
    id: button
    property string iconName
    property string tip
    property string help
    icon.name: iconName
    icon.source: iconName === "" ? "" : "qrc:/TovrinMail/Shell/icons/" + iconName + ".svg"
    icon.width: 16
    icon.height: 16
    // Our own icons are drawn dark: tinted with the theme's text, they read on a dark band too.
    icon.color: palette.buttonText
    display: AbstractButton.IconOnly
    text: tip
    leftPadding: 6
    rightPadding: 6
    topPadding: 5
    bottomPadding: 5
    Accessible.name: tip
    Accessible.description: help
    ToolTip.text: tip
    ToolTip.visible: hovered
    ToolTip.delay: 600
}
