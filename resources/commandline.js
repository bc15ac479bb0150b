// The one reader of the shell's command line (the application's argument
// list, program path first). Read by hand: the rules are the shell's own, not
// a parser's. Whole entries are compared, except where a prefix is named;
// an option is never taken as the media argument's value or the other way.
.pragma library

var WEBUI_URL = "--webui-url=";
var UPDATER_ENDPOINT = "--autoupdater-endpoint=";

// A list-like value (the arguments, or any list QML hands over) as a plain
// list of strings.
function listOf(args) {
    var list = [];
    if (args)
        for (var i = 0; i < args.length; ++i)
            list.push(String(args[i]));
    return list;
}

function has(args, option) {
    return listOf(args).indexOf(option) !== -1;
}

// The rest of the first argument that begins with `prefix`, or null.
function firstValue(args, prefix) {
    var list = listOf(args);
    for (var i = 0; i < list.length; ++i)
        if (list[i].indexOf(prefix) === 0)
            return list[i].substring(prefix.length);
    return null;
}

// The rest of the last argument that begins with `prefix`, or null.
function lastValue(args, prefix) {
    var list = listOf(args);
    for (var i = list.length - 1; i >= 0; --i)
        if (list[i].indexOf(prefix) === 0)
            return list[i].substring(prefix.length);
    return null;
}

// "--webui-url=": the first one counts.
function webUiUrl(args) { return firstValue(args, WEBUI_URL); }
function development(args) { return has(args, "--development"); }
function staging(args) { return has(args, "--staging"); }
function streamingServer(args) { return has(args, "--streaming-server"); }
function autoupdaterForce(args) { return has(args, "--autoupdater-force"); }
function autoupdaterForceFull(args) { return has(args, "--autoupdater-force-full"); }
// "--autoupdater-endpoint=": the last one counts.
function autoupdaterEndpoint(args) { return lastValue(args, UPDATER_ENDPOINT); }

// The media link or path of a start: the first argument after the program
// path, when it does not begin with "--"; otherwise null.
function mediaArgument(args) {
    var list = listOf(args);
    return list.length > 1 && !/^--/.test(list[1]) ? list[1] : null;
}

// What the streaming server gets after its script: every argument after the
// program path.
function serverArguments(args) {
    return listOf(args).slice(1);
}
