// A window of ours in the theme of Settings > Appearance ("system" keeps the desktop's colours).
// The main window and every window opened from it are one, so a window opened later never
// shows the other theme.
import QtQuick
import QtQuick.Controls
import TovrinMail.Shell

ApplicationWindow {
    readonly property var themeColours: AppContext.themeColours(AppContext.appearance.theme, AppContext.desktopColorScheme)
    palette.window: themeColours.window
    palette.base: themeColours.base
    palette.alternateBase: themeColours.alternateBase
    palette.button: themeColours.button
    palette.highlight: themeColours.highlight
    palette.highlightedText: themeColours.highlightedText
    palette.placeholderText: themeColours.placeholderText
    palette.mid: themeColours.mid
    palette.light: themeColours.light
    palette.dark: themeColours.dark
    palette.shadow: themeColours.shadow
    palette.toolTipBase: themeColours.toolTipBase
    palette.toolTipText: themeColours.toolTipText
    // Text is set per group (a colour set on the palette itself reaches every group), so that
    // a control that cannot be used looks it.
    palette.active.windowText: themeColours.windowText
    palette.inactive.windowText: themeColours.windowText
    palette.disabled.windowText: themeColours.disabledWindowText
    palette.active.text: themeColours.text
    palette.inactive.text: themeColours.text
    palette.disabled.text: themeColours.disabledText
    palette.active.buttonText: themeColours.buttonText
    palette.inactive.buttonText: themeColours.buttonText
    palette.disabled.buttonText: themeColours.disabledButtonText
}
