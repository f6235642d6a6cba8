// The red of destructive commands and error texts for the palette it is drawn with: the light
// theme's red is too dark to read on the dark theme's window and buttons. A button passes its
// parent's palette: its own would be read while its text colour is being set.
pragma Singleton
import QtQuick

QtObject {
    function on(palette) { return palette && palette.window.hslLightness < 0.5 ? "#ff7b72" : "#c0392b" }
}
