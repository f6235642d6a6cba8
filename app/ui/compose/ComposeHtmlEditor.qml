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

    // The web engine's menu for what was clicked, with "Emoji & Symbols" above it. The engine's
    // entries that would leave, reload or save the page, or open or download a link, are left
    // out: a composer's page is its body, and a reload would take back what was typed.
    Menu {
        id: contextMenu
        objectName: "htmlEditorContextMenu"
        // What each entry does and whether it can, by its place among the engine's entries.
        property var actions: []
        function fill(request) {
            while (count > 0) takeItem(0).destroy()
            const entries = editor.engineMenuEntries(request)
            const titles = symbolPicker.menuEntries(entries.map(e => e.title))
            const shift = titles.length - entries.length
            actions = entries
            for (let i = 0; i < titles.length; ++i) {
                if (titles[i] === "-") addItem(menuSeparator.createObject(contextMenu))
                else addItem(menuEntry.createObject(contextMenu, { entry: titles[i], slot: i - shift }))
            }
        }
    }
    Component { id: menuSeparator; MenuSeparator {} }
    Component {
        id: menuEntry
        MenuItem {
            property string entry
            // The engine's entry at this place; below 0, "Emoji & Symbols".
            property int slot: -1
            objectName: "editorMenu:" + entry
            // A single "&" would mark the next letter as the entry's key.
            text: entry.replace(/&/g, "&&")
            // An entry of the menu before (on its way out) may outlast its place.
            readonly property var engineEntry: slot >= 0 && slot < contextMenu.actions.length ? contextMenu.actions[slot] : null
            enabled: slot < 0 || (engineEntry !== null && engineEntry.enabled)
            onTriggered: {
                if (slot < 0) symbolPicker.open()
                else if (engineEntry) engineEntry.run()
            }
        }
    }
    SymbolPickerPopup {
        id: symbolPicker
        parent: Overlay.overlay
        anchors.centerIn: parent
        onChosen: (symbol) => editor.insertSymbol(symbol)
    }

    // The entries the engine's own menu holds for the request, in its order and with its texts:
    // spelling suggestions, the link's and the image's entries, then the editing commands.
    function engineMenuEntries(request) {
        const out = []
        const add = (title, enabled, run) => out.push({ title: title, enabled: enabled, run: run })
        const gap = () => { if (out.length > 0 && out[out.length - 1].title !== "-") add("-", true, null) }
        const can = (flag) => (request.editFlags & flag) !== 0
        const act = (action) => () => web.triggerWebAction(action)
        if (request.isContentEditable) {
            // The view replaces the word: on Qt 6.4 the request has no method for it.
            for (const word of request.spellCheckerSuggestions)
                add(word, true, () => web.replaceMisspelledWord(word))
            gap()
        }
        if (request.linkUrl.toString() !== "") {
            add("Copy link address", true, act(WebEngineView.CopyLinkToClipboard))
            gap()
        }
        if (request.mediaType === ContextMenuRequest.MediaTypeImage && request.mediaUrl.toString() !== "") {
            add("Copy image", true, act(WebEngineView.CopyImageToClipboard))
            add("Copy image address", true, act(WebEngineView.CopyImageUrlToClipboard))
            gap()
        }
        if (request.isContentEditable) {
            add("Undo", can(ContextMenuRequest.CanUndo), act(WebEngineView.Undo))
            add("Redo", can(ContextMenuRequest.CanRedo), act(WebEngineView.Redo))
            gap()
            add("Cut", can(ContextMenuRequest.CanCut), act(WebEngineView.Cut))
            add("Copy", can(ContextMenuRequest.CanCopy), act(WebEngineView.Copy))
            add("Paste", can(ContextMenuRequest.CanPaste), act(WebEngineView.Paste))
            if (request.misspelledWord === "") {
                add("Paste and match style", can(ContextMenuRequest.CanPaste), act(WebEngineView.PasteAndMatchStyle))
                add("Select all", can(ContextMenuRequest.CanSelectAll), act(WebEngineView.SelectAll))
            }
        } else if (request.selectedText !== "") {
            add("Copy", can(ContextMenuRequest.CanCopy), act(WebEngineView.Copy))
        }
        while (out.length > 0 && out[out.length - 1].title === "-") out.pop()
        return out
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
        webChannel: channel
        // A page that went answers nothing: the composer does not wait for it.
        onRenderProcessTerminated: support.bridge.pageLoading()
        onContextMenuRequested: (request) => {
            request.accepted = true
            editor.rememberCaret()
            contextMenu.fill(request)
            // Where the page was clicked (or asked for its menu from the keyboard).
            contextMenu.popup(web, request.position.x, request.position.y)
        }
        webChannelWorld: WebEngineScript.ApplicationWorld
        onNavigationRequested: (request) => {
            const ok = support.allowNavigation(request.url, request.isMainFrame,
                                               request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation)
            if (ok) request.accept()
            else request.reject()
        }
        Component.onCompleted: {
            // Set once the profile is, before any page: read ahead of the profile binding, the
            // view's settings make the engine's default profile, a second one held for nothing.
            settings.javascriptEnabled = false
            settings.javascriptCanOpenWindows = false
            settings.javascriptCanAccessClipboard = false
            // Remote loads reach the gate (refused and recorded by policy) instead of being dropped unseen.
            settings.localContentCanAccessRemoteUrls = true
            settings.localContentCanAccessFileUrls = false
            settings.pluginsEnabled = false
            settings.autoLoadIconsForPage = false
            settings.dnsPrefetchEnabled = false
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
