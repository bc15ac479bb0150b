// The transport's dispatch of events from the web UI, its queue of events
// that wait for "app-ready", and the one way the shell sends an event. Which
// events exist, their shapes and their paths are in protocol.js. The
// collaborators come in explicitly, so the published transport object
// carries no references to them: the page must reach the player and the
// window only through the rules below.
.pragma library
.import "filedialog.js" as FileDialogRules
.import "protocol.js" as Protocol

function queueEvent(transport, ev, args) {
    var q = transport.queued;
    if (q === null || q === undefined) {
        transport.event(ev, args);
        return;
    }
    // Anything but a list here starts a new one.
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

// Sends one event to the page on the path the protocol table gives it. A name
// the table does not list is a sender's mistake: it is logged, and goes out
// at once so that nothing is lost.
function send(transport, ev, args) {
    var entry = Protocol.outgoingEvent(ev);
    if (!entry) {
        console.warn(Protocol.unlistedWarning + ev);
        transport.event(ev, args);
    } else if (entry.path === Protocol.QUEUED) {
        transport.queueEvent(ev, args);
    } else {
        transport.event(ev, args);
    }
}

// What each incoming event does, by its name in the protocol table; the
// argument has already been checked against the table's shape.
// shell: { window, player, transport, screenSaver, fileDialog, autoUpdater,
// openExternal(url), mediaControls }; window offers quitApp, showWindow,
// setFullScreen and visible; screenSaver (the screen-saver policy)
// shouldDisableScreensaver, wakeupEvent and onWindowMode; mediaControls
// setSession.
var handlers = {
    "quit": function(args, shell) { shell.window.quitApp(); },
    "app-ready": function(args, shell) { shell.transport.flushQueue(); },
    // What a command may do is the player's own decision (it refuses whatever
    // could run programs, load code or write files).
    "mpv-command": function(args, shell) { shell.player.command(args); },
    "mpv-set-prop": function(args, shell) {
        shell.player.setProperty(args[0], args[1]);
        if (args[0] === "pause")
            shell.screenSaver.shouldDisableScreensaver(!args[1]);
    },
    "mpv-observe-prop": function(args, shell) { shell.player.observeProperty(args); },
    "control-event": function(args, shell) { shell.screenSaver.wakeupEvent(); },
    "wakeup": function(args, shell) { shell.screenSaver.wakeupEvent(); },
    "set-window-mode": function(args, shell) { shell.screenSaver.onWindowMode(args); },
    "open-external": function(args, shell) { shell.openExternal(args); },
    "win-focus": function(args, shell) {
        if (!shell.window.visible)
            shell.window.showWindow();
    },
    "win-set-visibility": function(args, shell) { shell.window.setFullScreen(args.fullscreen); },
    "autoupdater-notif-clicked": function(args, shell) {
        if (shell.autoUpdater && typeof shell.autoUpdater.onNotifClicked === "function")
            shell.autoUpdater.onNotifClicked();
    },
    "screensaver-toggle": function(args, shell) { shell.screenSaver.shouldDisableScreensaver(args.disabled); },
    "file-close": function(args, shell) { shell.fileDialog.close(); },
    "file-open": function(args, shell) {
        // Without settings the dialog keeps those of the previous request.
        if (args !== undefined && args !== null) {
            var options = FileDialogRules.optionsFrom(args);
            if (!options) {
                // Refused whole, and answered, so a page waiting on its
                // request's data is not left waiting.
                logRefusal("file-open", args);
                shell.transport.send("file-rejected", FileDialogRules.refusedAnswer(shell.fileDialog, args));
                return;
            }
            FileDialogRules.applyOptions(shell.fileDialog, options);
        }
        shell.fileDialog.open();
    },
    // Every field is checked where it is used (MprisService::setSession).
    "media-session": function(args, shell) {
        if (shell.mediaControls)
            shell.mediaControls.setSession(args);
    },
};

// Page text in a log line: printable ASCII only, everything else escaped,
// and cut short, so a page cannot forge or flood lines of the log.
var pageTextLimit = 200;

function pageText(value) {
    var text;
    try {
        text = value === undefined ? "nothing" : JSON.stringify(value);
    } catch (e) {
        text = "an unprintable value";
    }
    if (typeof text !== "string")
        text = String(text);
    var cut = text.length > pageTextLimit;
    if (cut)
        text = text.slice(0, pageTextLimit);
    text = text.replace(/[^\x20-\x7e]/g, function(c) {
        return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
    });
    return cut ? text + "..." : text;
}

// A refusal is logged, but a page that repeats a bad event must not fill the
// log: one line per event name per interval, which counts those left out.
var refusalInterval = 10000;
var refusals = {};
var refusalsLogged = 0;

// The line to log for a refused `name` at `now` (ms), or null while its
// interval runs.
function refusalLine(name, args, now) {
    var seen = Object.prototype.hasOwnProperty.call(refusals, name) ? refusals[name] : null;
    if (seen && now - seen.at < refusalInterval) {
        seen.left += 1;
        return null;
    }
    refusals[name] = { at: now, left: 0 };
    return "transport: refused \"" + name + "\": an argument of the wrong shape: " + pageText(args)
            + (seen && seen.left > 0 ? " (and " + seen.left + " more since the last report)" : "");
}

function logRefusal(name, args) {
    var line = refusalLine(name, args, Date.now());
    if (line === null)
        return;
    refusalsLogged += 1;
    console.warn(line);
}

// Names the table does not list are dropped silently; arguments of the wrong
// shape are dropped, and logged, without touching anything.
function dispatch(ev, args, shell) {
    var entry = Protocol.incomingEvent(ev);
    if (!entry)
        return;
    if (!entry.accepts(args)) {
        logRefusal(entry.name, args);
        return;
    }
    handlers[entry.name](args, shell);
}
