// Turns the file URLs of the native file dialog into the paths the web UI
// works with. Pure, so both platform branches can be checked on any host.
.pragma library

var filePrefix = "file://";

function decode(text) {
    try {
        return decodeURIComponent(text);
    } catch (e) {
        // A malformed escape is kept as written rather than losing the file.
        return text;
    }
}

// Returns the local path of a file URL, or null when the URL does not name a
// file we can hand on (not a file URL, or a file URL with a host on a system
// that has no share paths).
function urlToPath(url, platformName) {
    var text = String(url);
    if (text.indexOf(filePrefix) !== 0)
        return null;
    var rest = text.substring(filePrefix.length);
    var windows = platformName === "windows";
    if (rest.charAt(0) !== "/") {
        // file://server/share/x: a network share. Windows can open it by its
        // share path; elsewhere such a URL names no local file.
        if (!windows || rest.length === 0)
            return null;
        return "\\\\" + decode(rest).replace(/\//g, "\\");
    }
    if (!windows)
        return decode(rest);
    // file:///C:/x -> C:\x: drop the slash in front of the drive letter.
    return decode(rest.substring(1)).replace(/\//g, "\\");
}

// The paths of the chosen URLs, in order; URLs that name no local file are left out.
function selectedPaths(urls, platformName) {
    var paths = [];
    if (!urls)
        return paths;
    for (var i = 0; i < urls.length; ++i) {
        var p = urlToPath(urls[i], platformName);
        if (p !== null)
            paths.push(p);
    }
    return paths;
}
