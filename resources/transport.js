// The transport's dispatch of events from the web UI and its queue of events
// that wait for "app-ready". The collaborators come in explicitly, so the
// published transport object carries no references to them: the page must
// reach the player and the window only through the rules below.
.pragma library
.import "filedialog.js" as FileDialogRules

// libmpv runs programs for "run" and "subprocess" and loads code for
// "load-script"; a web page must never get to do either.
var refusedCommands = ["run", "subprocess", "load-script"];

// libmpv takes these words in front of the command name, in list form too.
var commandPrefixes = ["no-osd", "osd-auto", "osd-bar", "osd-msg", "osd-msg-bar",
                       "expand-properties", "raw", "repeatable", "nonrepeatable",
                       "nonscalable", "async", "sync"];

function isPlainMap(v) {
    return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The name libmpv would run for a command in list or map form, or null.
function commandName(command) {
    if (Array.isArray(command)) {
        var i = 0;
        while (i < command.length && typeof command[i] === "string"
               && commandPrefixes.indexOf(command[i]) !== -1)
            ++i;
        return i < command.length && typeof command[i] === "string" ? command[i] : null;
    }
    if (isPlainMap(command) && typeof command.name === "string")
        return command.name;
    return null;
}

function isRefusedCommand(command) {
    return refusedCommands.indexOf(commandName(command)) !== -1;
}

function queueEvent(transport, ev, args) {
    var q = transport.queued;
    if (q === null || q === undefined) {
        transport.event(ev, args);
        return;
    }
    // Anything but a list here (the page can write `queued`) starts a new one.
    if (!Array.isArray(q)) {
        q = [];
        transport.queued = q;
    }
    q.push([ev, args]);
}

function flushQueue(transport) {
    var q = transport.queued;
    if (q === null || q === undefined)
        return;
    if (Array.isArray(q)) {
        // Drained in place: an event queued by a listener meanwhile goes to
        // the end of this same queue and keeps its order.
        while (q.length > 0) {
            var pair = q.shift();
            transport.event(pair[0], pair[1]);
        }
    }
    // A listener may have reset the queue meanwhile; that new queue stays.
    if (transport.queued === q)
        transport.queued = null;
}

// shell: { window, player, transport, fileDialog, autoUpdater, openExternal(url) }.
// window offers quitApp, showWindow, setFullScreen, visible and the screen-saver
// forwarders shouldDisableScreensaver, wakeupEvent, onWindowMode.
// Arguments of the wrong shape are dropped without touching anything.
function dispatch(ev, args, shell) {
    switch (ev) {
    case "quit":
        shell.window.quitApp();
        break;
    case "app-ready":
        shell.transport.flushQueue();
        break;
    case "mpv-command":
        if (!args || typeof args !== "object")
            break;
        if (isRefusedCommand(args)) {
            console.warn("mpv-command refused: " + commandName(args));
            break;
        }
        shell.player.command(args);
        break;
    case "mpv-set-prop":
        if (!Array.isArray(args) || args.length < 2 || typeof args[0] !== "string")
            break;
        shell.player.setProperty(args[0], args[1]);
        if (args[0] === "pause")
            shell.window.shouldDisableScreensaver(!args[1]);
        break;
    case "mpv-observe-prop":
        if (typeof args === "string")
            shell.player.observeProperty(args);
        break;
    case "control-event":
    case "wakeup":
        shell.window.wakeupEvent();
        break;
    case "set-window-mode":
        if (typeof args === "string")
            shell.window.onWindowMode(args);
        break;
    case "open-external":
        if (typeof args === "string")
            shell.openExternal(args);
        break;
    case "win-focus":
        if (!shell.window.visible)
            shell.window.showWindow();
        break;
    case "win-set-visibility":
        if (isPlainMap(args) && Object.prototype.hasOwnProperty.call(args, "fullscreen")
                && typeof args.fullscreen === "boolean")
            shell.window.setFullScreen(args.fullscreen);
        break;
    case "autoupdater-notif-clicked":
        if (shell.autoUpdater && typeof shell.autoUpdater.onNotifClicked === "function")
            shell.autoUpdater.onNotifClicked();
        break;
    case "screensaver-toggle":
        if (isPlainMap(args) && typeof args.disabled === "boolean")
            shell.window.shouldDisableScreensaver(args.disabled);
        break;
    case "file-close":
        shell.fileDialog.close();
        break;
    case "file-open":
        // Without settings the dialog keeps those of the previous request.
        if (args !== undefined && args !== null) {
            var options = FileDialogRules.optionsFrom(args);
            if (!options)
                break;
            FileDialogRules.applyOptions(shell.fileDialog, options);
        }
        shell.fileDialog.open();
        break;
    }
}
