// The colours of error, warning, success and accent texts for the palette they are drawn with: each
// reads at least 4.5:1 on the window, base and button colours of its own theme (a fixed colour
// that reads on the light theme hardly shows on the dark one). A button passes its parent's
// palette: its own would be read while its text colour is being set.
pragma Singleton
import QtQuick

QtObject {
    function dark(palette) { return !!palette && palette.window.hslLightness < 0.5 }
    // Destructive commands and errors.
    function on(palette) { return dark(palette) ? "#ff7b72" : "#b83227" }
    // Warnings and the Important mark.
    function caution(palette) { return dark(palette) ? "#f0a04b" : "#9a4d00" }
    // Something done or connected.
    function success(palette) { return dark(palette) ? "#56d364" : "#22722a" }
    // The accent's hue as text: links, today's date.
    function accent(palette) { return dark(palette) ? "#79c0ff" : "#1565c0" }
}
