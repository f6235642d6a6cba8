// Thin diagonal stripes over an event the viewer answered "tentative"; takes no clicks.
import QtQuick

Canvas {
    id: stripes
    enabled: false
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.strokeStyle = Qt.rgba(palette.windowText.r, palette.windowText.g, palette.windowText.b, 0.14)
        ctx.lineWidth = 1
        ctx.beginPath()
        for (let x = -height; x < width + height; x += 7) {
            ctx.moveTo(x, height)
            ctx.lineTo(x + height, 0)
        }
        ctx.stroke()
    }
}
