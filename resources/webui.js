// Where the web UI comes from and where it may go: pure rules, so they can be
// checked with plain argument lists.
.pragma library
.import "commandline.js" as CommandLine

var queryPart = "?loginFlow=desktop";
var loopbackAddress = "http://127.0.0.1:11470/#";
var userAgentToken = " VelmoraShell/";

function shortVersion(version) {
    return String(version).split(".").slice(0, 2).join(".");
}

// args: the application's argument list; debugOn: the `debug` context
// property as a boolean; origins and version come from the build settings.
function getWebUrl(args, debugOn, webuiOrigin, stagingOrigin, version) {
    var given = CommandLine.webUiUrl(args);
    if (given !== null)
        return given;
    if (CommandLine.development(args) || debugOn)
        return loopbackAddress + queryPart;
    if (CommandLine.staging(args))
        return stagingOrigin + "/#" + queryPart;
    return webuiOrigin + "/shell-v" + shortVersion(version) + "/#" + queryPart;
}

function userAgentWithToken(userAgent, version) {
    var token = userAgentToken + version;
    var ua = String(userAgent);
    // The profile outlives a view; never stack the token twice.
    if (ua.length >= token.length && ua.lastIndexOf(token) === ua.length - token.length)
        return ua;
    return ua + token;
}

// Links the page asks the desktop to open. Only web and mail links: a page
// must not make the desktop open local files or hand arbitrary schemes to
// whatever program claims them.
function isExternalUrlAllowed(url) {
    return /^(https?|mailto):/i.test(String(url));
}

// The header fields of a mail link that a mail program may take from a page:
// the recipients, the subject and the body. Others (such as "attach=", which
// some programs turn into an attachment of a local file) are dropped.
var mailFields = ["to", "cc", "bcc", "subject", "body"];

function mailtoWithOnlyMessageFields(url) {
    var text = String(url);
    var hash = text.indexOf("#");
    if (hash !== -1)
        text = text.substring(0, hash);
    var mark = text.indexOf("?");
    if (mark === -1)
        return text;
    var kept = [];
    var pairs = text.substring(mark + 1).split("&");
    for (var i = 0; i < pairs.length; ++i) {
        var eq = pairs[i].indexOf("=");
        var rawName = eq === -1 ? pairs[i] : pairs[i].substring(0, eq);
        var name;
        try {
            name = decodeURIComponent(rawName).toLowerCase();
        } catch (e) {
            continue; // not a name any mail program would read as one of ours
        }
        if (mailFields.indexOf(name) !== -1)
            kept.push(pairs[i]);
    }
    return text.substring(0, mark) + (kept.length ? "?" + kept.join("&") : "");
}

// What the desktop is asked to open for a link from the page, or "" when it
// must not be opened at all. Only mail links change.
function externalUrl(url) {
    if (!isExternalUrlAllowed(url))
        return "";
    var text = String(url);
    return /^mailto:/i.test(text) ? mailtoWithOnlyMessageFields(text) : text;
}

// What a load-state change asks for. status: "started", "stopped",
// "succeeded" or "failed"; ownHost: whether the load is for an address on the
// web UI's own origin. A main-frame navigation that the policy refused shows up
// here as a stopped or failed load of the foreign address; that is no failure
// of the web UI, and retrying would reload it and lose its state.
function loadingSteps(status, tries, maxTries, ownHost) {
    if (!ownHost)
        return { ignore: true, hideSplash: false, inject: false, retry: false };
    var succeeded = status === "succeeded";
    var failed = status === "failed" || status === "stopped";
    return {
        ignore: false,
        hideSplash: succeeded || tries > 0,
        inject: succeeded,
        retry: failed && tries < maxTries
    };
}

// The URLs of a drop, as strings; an empty list when it carried none.
function dropUrls(drop) {
    var urls = [];
    if (drop && drop.hasUrls && drop.urls)
        for (var i = 0; i < drop.urls.length; ++i)
            urls.push(String(drop.urls[i]));
    return urls;
}

// The media URL for a forwarded argument: a link as it stands, anything else
// is taken as a local path. The player decodes %XX in a file URL's path (every
// other character is taken as it is), so a '%' of the name is written %25 and
// the URL names exactly that file; nothing else of the path changes.
function mediaUrl(message) {
    var text = String(message);
    if (text.indexOf("://") !== -1 || text.indexOf("magnet:") === 0)
        return text;
    return "file://" + text.replace(/%/g, "%25");
}

// "try { initShellComm() } catch(e) { ... }": connects the page; evaluates to
// a falsy value on success, or to the error text.
var connectScript = "try { initShellComm() } "
        + "catch(e) { setTimeout(function() { throw e }); e.message || JSON.stringify(e) }";

var connectFailedText = "User Interface could not be loaded.\n\n"
        + "Please try again later or contact the Velmora support team for assistance.";

// QtWebEngine's load error domains by number (WebEngineView.ErrorDomain).
var loadErrorDomains = { 1: "internal", 2: "connection", 3: "certificate", 4: "HTTP", 5: "FTP", 6: "DNS" };

// A failed or stopped load of the web UI as the error dialog names it: the
// address and the failure as the engine reported it (for an HTTP error the
// code is the status).
function loadFailureText(url, domain, code, text) {
    var name = loadErrorDomains[Number(domain)];
    if (!name)
        return "Loading " + url + " was stopped";
    return "Loading " + url + " failed: " + name + " error " + code + (text ? " (" + text + ")" : "");
}

// The dialog's details when the page did not connect: what failed to load,
// when the last load of the web UI did, then the connect script's result (a
// page that never loaded has no initShellComm(), which says little).
function connectFailedDetails(loadFailure, result) {
    return loadFailure ? loadFailure + "\n\nConnecting the page: " + String(result) : String(result);
}

// Text from the page, fit for one log line: control characters (escape
// sequences, new lines) and backslashes as \xNN escapes.
function logText(text) {
    return String(text).replace(/[\x00-\x1f\x7f-\x9f\\]/g, function(c) {
        var code = c.charCodeAt(0).toString(16);
        return "\\x" + (code.length < 2 ? "0" + code : code);
    });
}
