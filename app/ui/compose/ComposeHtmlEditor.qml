// The rich-text body editor: the session's HTML body, sanitised, in an editable page served from
// memory, with the page's own JavaScript off and every request through the gate of the sending
// account's policy. The bridge script runs in an
// isolated world and reports the edited HTML (sanitised again) and its text after loading and on
// every input, key-up and blur, and answers when asked (the composer asks before it sends or
// closes); a body changed from outside reloads the page; a theme switch restyles it in place.
import QtQuick
import QtQuick.Controls
import QtWebChannel
import QtWebEngine
import TovrinMail.Compose

Item {
    id: editor
    objectName: "htmlBodyEditor"
    // A composing session, or anything with the same body properties and change signal (the
    // signature settings reuse the editor this way).
    property QtObject composer
    // What the egress ledger records the page's loads under.
    property string surface: "compose"
    property string shownHtml
    // The first report after a load is the page's own rewrite of the body, not an edit.
    property bool loadReported: false
    // The bridge script is in place: loads may start.
    property bool ready: false
    // The page in the theme's scheme: a white page stood out of the dark theme.
    readonly property bool dark: palette.base.hslLightness < 0.5
    // The composer told of this page, so that it asks the page before it reads the body.
    property QtObject attached: null
    implicitHeight: 260

    // Made before the web view: it loads the web parts' library, which registers our document
    // scheme before the web engine starts. Without the library the profile is null and the
    // document, served only by its scheme handler, never loads.
    ComposeHtmlEditorSupport {
        id: support
        accountId: editor.composer && editor.composer.htmlPolicyAccountId ? editor.composer.htmlPolicyAccountId : ""
        senderEmail: editor.composer && editor.composer.htmlPolicySenderEmail ? editor.composer.htmlPolicySenderEmail : ""
        surface: editor.surface
    }
    WebChannel { id: channel }

    Connections {
        target: support.bridge
        function onChanged(html, text) {
            if (!editor.composer) return
            if (!editor.loadReported && typeof editor.composer.takeLoadedBody === "function") {
                editor.loadReported = true
                editor.shownHtml = html
                editor.composer.takeLoadedBody(html, text)
                return
            }
            editor.loadReported = true
            editor.shownHtml = html
            editor.composer.bodyHtml = html
            editor.composer.bodyText = text
        }
    }
    Connections {
        target: editor.composer
        function onSessionChanged() {
            if (editor.composer.isHtmlEnabled && editor.composer.bodyHtml !== editor.shownHtml) editor.reload()
        }
    }
    onComposerChanged: {
        attachTo(composer)
        if (composer && ready) reload()
    }
    // In place: a reload would lose the caret, the undo steps and keys not reported yet.
    onDarkChanged: support.bridge.dark = dark
    Component.onDestruction: attachTo(null)

    function focusBody() { web.forceActiveFocus() }

    // The caret when the context menu opened, kept in the bridge's world: the picker takes the
    // focus, and the character goes where the caret was.
    function rememberCaret() {
        web.runJavaScript("(function () { var s = window.getSelection();"
                          + " window.__tovrinCaret = s && s.rangeCount ? s.getRangeAt(0).cloneRange() : null; })()",
                          WebEngineScript.ApplicationWorld)
    }
    // Typed at the caret (the end of the body when it is elsewhere), as the editor types: the
    // page reports the edit like any other.
    function insertSymbol(symbol) {
        web.forceActiveFocus()
        web.runJavaScript("(function (t) { var root = document.getElementById('tovrinmail-root'); if (!root) return;"
            + " var s = window.getSelection(); var r = window.__tovrinCaret; window.__tovrinCaret = null;"
            + " root.focus();"
            + " if (!r || !root.contains(r.startContainer)) {"
            + "   r = s.rangeCount && root.contains(s.getRangeAt(0).startContainer) ? s.getRangeAt(0) : null; }"
            + " if (!r) { r = document.createRange(); r.selectNodeContents(root); r.collapse(false); }"
            + " s.removeAllRanges(); s.addRange(r);"
            + " if (document.execCommand('insertText', false, t)) return;"
            + " r.deleteContents(); var n = document.createTextNode(t); r.insertNode(n); r.setStartAfter(n); r.collapse(true);"
            + " s.removeAllRanges(); s.addRange(r); root.dispatchEvent(new Event('input')); })("
            + JSON.stringify(symbol) + ")", WebEngineScript.ApplicationWorld)
    }

    // The editor's own context menu: "Emoji & Symbols" above the editing commands.
    Menu {
        id: contextMenu
        objectName: "htmlEditorContextMenu"
        property int editFlags: 0
        Component.onCompleted: {
            const entries = symbolPicker.menuEntries(["Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select All"])
            for (const entry of entries)
                addItem(entry === "-" ? menuSeparator.createObject(contextMenu)
                                      : menuEntry.createObject(contextMenu, { entry: entry }))
        }
    }
    Component { id: menuSeparator; MenuSeparator {} }
    Component {
        id: menuEntry
        MenuItem {
            property string entry
            objectName: "editorMenu:" + entry
            text: entry
            enabled: editor.menuEntryEnabled(entry, contextMenu.editFlags)
            onTriggered: editor.runMenuEntry(entry)
        }
    }
    SymbolPickerPopup {
        id: symbolPicker
        parent: Overlay.overlay
        anchors.centerIn: parent
        onChosen: (symbol) => editor.insertSymbol(symbol)
    }

    function menuEntryEnabled(entry, flags) {
        switch (entry) {
        case "Undo": return (flags & ContextMenuRequest.CanUndo) !== 0
        case "Redo": return (flags & ContextMenuRequest.CanRedo) !== 0
        case "Cut": return (flags & ContextMenuRequest.CanCut) !== 0
        case "Copy": return (flags & ContextMenuRequest.CanCopy) !== 0
        case "Paste": return (flags & ContextMenuRequest.CanPaste) !== 0
        case "Select All": return (flags & ContextMenuRequest.CanSelectAll) !== 0
        default: return true
        }
    }
    function runMenuEntry(entry) {
        switch (entry) {
        case "Emoji & Symbols": symbolPicker.open(); break
        case "Undo": web.triggerWebAction(WebEngineView.Undo); break
        case "Redo": web.triggerWebAction(WebEngineView.Redo); break
        case "Cut": web.triggerWebAction(WebEngineView.Cut); break
        case "Copy": web.triggerWebAction(WebEngineView.Copy); break
        case "Paste": web.triggerWebAction(WebEngineView.Paste); break
        case "Select All": web.triggerWebAction(WebEngineView.SelectAll); break
        }
    }

    function attachTo(target) {
        if (attached && typeof attached.detachBodyEditor === "function") attached.detachBodyEditor(support.bridge)
        attached = target && typeof target.attachBodyEditor === "function" ? target : null
        if (attached) attached.attachBodyEditor(support.bridge)
    }

    function reload() {
        support.bridge.pageLoading()
        support.bridge.dark = dark
        loadReported = false
        shownHtml = composer.bodyHtml
        web.url = support.documentUrl(composer.bodyHtml, composer.fitHtmlToPane, dark)
    }

    WebEngineView {
        id: web
        objectName: "htmlBodyWeb"
        anchors.fill: parent
        profile: support.profile
        // Until the page has drawn.
        backgroundColor: palette.base
        settings.javascriptEnabled: false
        settings.javascriptCanOpenWindows: false
        settings.javascriptCanAccessClipboard: false
        // Remote loads reach the gate (refused and recorded by policy) instead of being dropped unseen.
        settings.localContentCanAccessRemoteUrls: true
        settings.localContentCanAccessFileUrls: false
        settings.pluginsEnabled: false
        settings.autoLoadIconsForPage: false
        settings.dnsPrefetchEnabled: false
        webChannel: channel
        // A page that went answers nothing: the composer does not wait for it.
        onRenderProcessTerminated: support.bridge.pageLoading()
        onContextMenuRequested: (request) => {
            request.accepted = true
            editor.rememberCaret()
            contextMenu.editFlags = request.editFlags
            contextMenu.popup()
        }
        webChannelWorld: WebEngineScript.ApplicationWorld
        onNavigationRequested: (request) => {
            const ok = support.allowNavigation(request.url, request.isMainFrame,
                                               request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation)
            if (ok) request.accept()
            else request.reject()
        }
        Component.onCompleted: {
            channel.registerObject("bridge", support.bridge)
            const script = WebEngine.script()
            script.name = "tovrin-compose-bridge"
            script.sourceCode = support.bridgeScript
            script.injectionPoint = WebEngineScript.DocumentReady
            script.worldId = WebEngineScript.ApplicationWorld
            script.runsOnSubFrames = false
            userScripts.insert(script)
            editor.ready = true
            if (editor.composer) editor.reload()
        }
    }
}
