// The one list of events between the web UI and the shell: every name in both
// directions, the shape of its argument, and for events to the page whether
// they go out at once or wait in the queue for "app-ready". The transport's
// dispatch is driven by it, every sender goes through it, and the end-to-end
// harness reads this same file (so keep it free of imports).
.pragma library

function isPlainMap(v) {
    return typeof v === "object" && v !== null && !Array.isArray(v);
}

function anything() { return true; }

// From the page, in the order the dispatch tries them. `accepts` tells whether
// the argument has the shape the event needs; one that does not is dropped
// without touching anything.
var incoming = [
    { name: "quit", arg: "none", accepts: anything },
    { name: "app-ready", arg: "none", accepts: anything },
    { name: "mpv-command", arg: "command: list [name, args...] or map {name, ...}",
      accepts: function(a) { return !!a && typeof a === "object"; } },
    { name: "mpv-set-prop", arg: "list [name, value]",
      accepts: function(a) { return Array.isArray(a) && a.length >= 2 && typeof a[0] === "string"; } },
    { name: "mpv-observe-prop", arg: "property name (string)",
      accepts: function(a) { return typeof a === "string"; } },
    { name: "control-event", arg: "ignored", accepts: anything },
    { name: "wakeup", arg: "ignored", accepts: anything },
    { name: "set-window-mode", arg: "mode (string)",
      accepts: function(a) { return typeof a === "string"; } },
    { name: "open-external", arg: "URL (string)",
      accepts: function(a) { return typeof a === "string"; } },
    { name: "win-focus", arg: "ignored", accepts: anything },
    { name: "win-set-visibility", arg: "map {fullscreen: bool}; without the key nothing happens",
      accepts: function(a) {
          return isPlainMap(a) && Object.prototype.hasOwnProperty.call(a, "fullscreen")
                  && typeof a.fullscreen === "boolean";
      } },
    { name: "autoupdater-notif-clicked", arg: "ignored", accepts: anything },
    { name: "screensaver-toggle", arg: "map {disabled: bool}",
      accepts: function(a) { return isPlainMap(a) && typeof a.disabled === "boolean"; } },
    { name: "file-close", arg: "ignored", accepts: anything },
    { name: "file-open", arg: "map of dialog options, or nothing (the previous request's options)",
      accepts: anything },
    { name: "media-session",
      arg: "map {title, artist, album, artUrl (http or https): strings; canGoNext, canGoPrevious: bools}; "
           + "the desktop's media controls show it until the next file starts",
      accepts: isPlainMap },
];

var AT_ONCE = "at once";
var QUEUED = "queued";

// To the page. "queued" events wait while the queue is a list (until
// "app-ready"); "at once" events are lost when no page listens.
var outgoing = [
    { name: "server-crash", path: QUEUED, arg: "map {code, log}" },
    { name: "server-address", path: AT_ONCE, arg: "the server's address (string); serverAddress is set first" },
    { name: "mpv-prop-change", path: AT_ONCE, arg: "player event {id, name, data, error}" },
    { name: "mpv-event-ended", path: AT_ONCE, arg: "player event {id, reason, error}" },
    { name: "open-media", path: QUEUED, arg: "media URL (string)" },
    { name: "render-process-terminated", path: QUEUED,
      arg: "map {exitCode, terminationStatus, url}; the queue is reset to an empty list first" },
    { name: "dragdrop", path: AT_ONCE, arg: "list of dropped URLs (strings)" },
    { name: "file-selected", path: AT_ONCE, arg: "map {files, and the request's settings}" },
    { name: "file-rejected", path: AT_ONCE, arg: "map of the request's settings" },
    { name: "win-state-changed", path: AT_ONCE, arg: "map {state}" },
    { name: "win-visibility-changed", path: AT_ONCE, arg: "map {visible, visibility, isFullscreen}" },
    { name: "app-state-changed", path: AT_ONCE, arg: "map {state, clipboard}" },
    { name: "autoupdater-error", path: QUEUED, arg: "map {err, msg}" },
    { name: "autoupdater-show-notif", path: QUEUED, arg: "map {mode}: reload, restart or launchNew" },
    { name: "media-key", path: AT_ONCE, arg: "\"next\" or \"previous\": the desktop's media controls asked for it" },
];

function find(list, name) {
    for (var i = 0; i < list.length; ++i)
        if (list[i].name === name)
            return list[i];
    return null;
}

function incomingEvent(name) { return find(incoming, name); }
function outgoingEvent(name) { return find(outgoing, name); }

function namesOf(list, path) {
    return list.filter(function(e) { return path === undefined || e.path === path; })
               .map(function(e) { return e.name; });
}

// What a sender logs for a name this table does not list; the test suites
// fail on it.
var unlistedWarning = "transport: unlisted event ";
