import QtQuick 2.7
import QtTest 1.1
import "qrc:/webui.js" as WebUi
import "qrc:/window.js" as WindowRules
import "qrc:/filepaths.js" as FilePaths
import "qrc:/settings.js" as Settings

// Pure rules of the document: addresses, navigation, media links, retries,
// window size and file-URL conversion.
TestCase {
    name: "Rules"

    readonly property string origin: "https://app.test"
    readonly property string staging: "https://staging.test"

    function test_webUrl_data() {
        return [
            { tag: "no options", args: ["velmora"], debugOn: false,
              expected: "https://app.test/shell-v4.4/#?loginFlow=desktop" },
            { tag: "link argument only", args: ["velmora", "magnet:?xt=1"], debugOn: false,
              expected: "https://app.test/shell-v4.4/#?loginFlow=desktop" },
            { tag: "development", args: ["velmora", "--development"], debugOn: false,
              expected: "http://127.0.0.1:11470/#?loginFlow=desktop" },
            { tag: "debug context property", args: ["velmora"], debugOn: true,
              expected: "http://127.0.0.1:11470/#?loginFlow=desktop" },
            { tag: "staging", args: ["velmora", "--staging"], debugOn: false,
              expected: "https://staging.test/#?loginFlow=desktop" },
            { tag: "development wins over staging", args: ["velmora", "--staging", "--development"], debugOn: false,
              expected: "http://127.0.0.1:11470/#?loginFlow=desktop" },
            { tag: "webui-url wins, used unchanged", args: ["velmora", "--development", "--staging", "--webui-url=http://127.0.0.1:8123/x.html"],
              debugOn: true, expected: "http://127.0.0.1:8123/x.html" },
            { tag: "first webui-url counts", args: ["velmora", "--webui-url=http://a/", "--webui-url=http://b/"], debugOn: false,
              expected: "http://a/" },
            { tag: "options compared as whole entries", args: ["velmora", "--development=1", "--stagingx"], debugOn: false,
              expected: "https://app.test/shell-v4.4/#?loginFlow=desktop" },
        ];
    }

    function test_webUrl(row) {
        compare(WebUi.getWebUrl(row.args, row.debugOn, origin, staging, "4.4.181"), row.expected);
    }

    function test_builtInVersion() {
        // The shipped settings: the short version follows the build's version.
        var url = WebUi.getWebUrl(["velmora"], false, Settings.webuiOrigin, Settings.webuiStagingOrigin, Settings.appVersion);
        var parts = Settings.appVersion.split(".");
        compare(url, Settings.webuiOrigin + "/shell-v" + parts[0] + "." + parts[1] + "/#?loginFlow=desktop");
        compare(WebUi.shortVersion("10.22.3"), "10.22");
    }

    // Page text in a log line: control characters and backslashes escaped,
    // everything else as it is.
    function test_logText_data() {
        return [
            { tag: "plain", text: "https://evil.test/a b?c=d#é", logged: "https://evil.test/a b?c=d#é" },
            { tag: "OSC 52", text: "x\u001b]52;c;eA==\u0007", logged: "x\\x1b]52;c;eA==\\x07" },
            { tag: "new line", text: "a\r\nfake: line", logged: "a\\x0d\\x0afake: line" },
            { tag: "DEL and C1", text: "\u007f\u009b", logged: "\\x7f\\x9b" },
            { tag: "backslash", text: "\\x1b", logged: "\\x5cx1b" },
            { tag: "not a string", text: 5, logged: "5" },
        ];
    }

    function test_logText(row) {
        compare(WebUi.logText(row.text), row.logged);
    }

    function test_userAgent() {
        compare(WebUi.userAgentWithToken("Mozilla/5.0 QtWebEngine/5.15", "4.4.181"),
                "Mozilla/5.0 QtWebEngine/5.15 VelmoraShell/4.4.181");
        // Applying it twice (a second view on the same profile) keeps one token.
        var once = WebUi.userAgentWithToken("UA", "4.4.181");
        compare(WebUi.userAgentWithToken(once, "4.4.181"), "UA VelmoraShell/4.4.181");
    }

    // The native origin rules the document's navigation policy, load handler
    // and transport guard use (context property webOrigin).
    function test_navigation_data() {
        var main = "https://app.test:8443/shell-v4.4/#?loginFlow=desktop";
        return [
            { tag: "same origin, main frame", url: "https://app.test:8443/other", mainFrame: true, allowed: true },
            { tag: "host case differs", url: "https://APP.test:8443/", mainFrame: true, allowed: true },
            { tag: "other scheme", url: "http://app.test:8443/", mainFrame: true, allowed: false },
            { tag: "other port", url: "https://app.test:8444/", mainFrame: true, allowed: false },
            { tag: "default port spelled out", url: "https://app.test/", mainFrame: true, allowed: false },
            { tag: "foreign host, main frame", url: "https://evil.test/", mainFrame: true, allowed: false },
            { tag: "foreign host, sub-frame", url: "https://evil.test/", mainFrame: false, allowed: false },
            { tag: "video host, sub-frame", url: "https://www.video.test/embed/1", mainFrame: false, allowed: true },
            { tag: "video host over http, sub-frame", url: "http://WWW.video.test:8080/e", mainFrame: false, allowed: true },
            { tag: "video host, main frame", url: "https://www.video.test/embed/1", mainFrame: true, allowed: false },
            { tag: "video host, other scheme", url: "ftp://www.video.test/", mainFrame: false, allowed: false },
            { tag: "credentials trick", url: "https://app.test:8443@evil.test/", mainFrame: true, allowed: false },
            { tag: "host as third field of data:", url: "data:text/html,/app.test:8443/<script>x()</script>",
              mainFrame: true, allowed: false },
            { tag: "javascript:", url: "javascript://app.test:8443/%0Ax()", mainFrame: true, allowed: false },
            { tag: "blob of the origin", url: "blob:https://app.test:8443/1-2", mainFrame: true, allowed: false },
            { tag: "about:blank sub-frame", url: "about:blank", mainFrame: false, allowed: false },
            { tag: "not an address", url: "https://app.test:8443:1/", mainFrame: true, allowed: false },
        ].map(function(r) { r.main = main; return r; });
    }

    function test_navigation(row) {
        compare(webOrigin.isNavigationAllowed(row.main, row.url, row.mainFrame, "www.video.test"), row.allowed);
    }

    function test_webUiAddress_data() {
        return [
            { tag: "default port", main: "http://127.0.0.1/#?x", url: "http://127.0.0.1:80/a", own: true },
            { tag: "loopback, other port", main: "http://127.0.0.1:11470/#?x", url: "http://127.0.0.1:11471/", own: false },
            { tag: "file: the one file", main: "file:///opt/ui/index.html", url: "file:///opt/ui/index.html#/home", own: true },
            { tag: "file: another file", main: "file:///opt/ui/index.html", url: "file:///etc/passwd", own: false },
            { tag: "file: a remote host", main: "file:///opt/ui/index.html", url: "file://evil.test/opt/ui/index.html", own: false },
            { tag: "host-less web UI", main: "about:blank", url: "about:blank", own: false },
            { tag: "host-less page", main: "about:blank", url: "data:text/html,x", own: false },
        ];
    }

    function test_webUiAddress(row) {
        compare(webOrigin.isWebUiAddress(row.main, row.url), row.own);
        // A page outside the web UI never gets a sub-frame pass by being "own".
        if (!row.own)
            verify(!webOrigin.isNavigationAllowed(row.main, row.url, false, ""));
    }

    function test_externalUrl_data() {
        return [
            { tag: "https", url: "https://help.test/a", allowed: true },
            { tag: "http", url: "http://help.test/a", allowed: true },
            { tag: "mailto", url: "mailto:support@test", allowed: true },
            { tag: "local file", url: "file:///tmp/x.desktop", allowed: false },
            { tag: "own scheme", url: "velmora://open", allowed: false },
            { tag: "javascript", url: "javascript:alert(1)", allowed: false },
            { tag: "leading space", url: " https://help.test/", allowed: false },
            { tag: "empty", url: "", allowed: false },
        ];
    }

    function test_externalUrl(row) {
        compare(WebUi.isExternalUrlAllowed(row.url), row.allowed);
    }

    function test_externalMailLinks_data() {
        return [
            { tag: "plain", url: "mailto:support@test", expected: "mailto:support@test" },
            { tag: "message fields kept", url: "mailto:a@test,b@test?cc=c@test&subject=Hi%20there&body=x&bcc=d@test",
              expected: "mailto:a@test,b@test?cc=c@test&subject=Hi%20there&body=x&bcc=d@test" },
            { tag: "attach dropped", url: "mailto:a@test?subject=s&attach=/etc/passwd&body=b",
              expected: "mailto:a@test?subject=s&body=b" },
            { tag: "encoded attach dropped", url: "mailto:a@test?%61ttach=/etc/passwd&Attachment=x&SUBJECT=s",
              expected: "mailto:a@test?SUBJECT=s" },
            { tag: "only extras", url: "MAILTO:a@test?attach=%2Fetc%2Fpasswd", expected: "MAILTO:a@test" },
            { tag: "recipient field kept", url: "mailto:?to=a@test&x-extra=1", expected: "mailto:?to=a@test" },
            { tag: "fragment dropped", url: "mailto:a@test?subject=s#&attach=/etc/passwd", expected: "mailto:a@test?subject=s" },
            { tag: "bad encoding dropped", url: "mailto:a@test?%E0%A4%A=1&body=b", expected: "mailto:a@test?body=b" },
            { tag: "web link unchanged", url: "https://help.test/a?attach=x#y", expected: "https://help.test/a?attach=x#y" },
            { tag: "file refused", url: "file:///etc/passwd", expected: "" },
        ];
    }

    function test_externalMailLinks(row) {
        compare(WebUi.externalUrl(row.url), row.expected);
    }

    function test_mediaUrl_data() {
        return [
            { tag: "http link", text: "https://media.test/a.mkv", expected: "https://media.test/a.mkv" },
            { tag: "own scheme link", text: "velmora://detail/1", expected: "velmora://detail/1" },
            { tag: "magnet", text: "magnet:?xt=urn:btih:abc", expected: "magnet:?xt=urn:btih:abc" },
            { tag: "scheme mark anywhere", text: "x y://z", expected: "x y://z" },
            { tag: "magnet only at start", text: "/tmp/magnet:x", expected: "file:///tmp/magnet:x" },
            { tag: "linux path", text: "/home/a/x y.mkv", expected: "file:///home/a/x y.mkv" },
            { tag: "windows path keeps backslashes", text: "C:\\Media\\a.mkv", expected: "file://C:\\Media\\a.mkv" },
            { tag: "option text", text: "--development", expected: "file://--development" },
            // The player turns %XX of a file URL into a byte: a name's own '%' must not become one.
            { tag: "percent before hex digits", text: "/m/100%41 clip.mp4", expected: "file:///m/100%2541 clip.mp4" },
            { tag: "percent, no hex digits", text: "/m/50% off.mkv", expected: "file:///m/50%25 off.mkv" },
            { tag: "link keeps its escapes", text: "https://m.test/a%20b.mkv", expected: "https://m.test/a%20b.mkv" },
        ];
    }

    function test_mediaUrl(row) {
        compare(WebUi.mediaUrl(row.text), row.expected);
    }

    function test_dropUrls() {
        // URL values (not strings) as a drop carries them.
        var two = { hasUrls: true, urls: [Qt.resolvedUrl("file:///m/a b.mkv"), Qt.resolvedUrl("file:///m/c.srt")] };
        compare(WebUi.dropUrls(two), ["file:///m/a b.mkv", "file:///m/c.srt"]);
        compare(WebUi.dropUrls({ hasUrls: false, urls: [] }), []);
        compare(WebUi.dropUrls({ hasUrls: false, text: "plain" }), []);
    }

    function test_loadingSteps_data() {
        return [
            { tag: "first start", status: "started", tries: 0, hide: false, inject: false, retry: false },
            { tag: "success", status: "succeeded", tries: 0, hide: true, inject: true, retry: false },
            { tag: "first failure keeps splash", status: "failed", tries: 0, hide: false, inject: false, retry: true },
            { tag: "stopped retries", status: "stopped", tries: 0, hide: false, inject: false, retry: true },
            { tag: "retrying start hides splash", status: "started", tries: 1, hide: true, inject: false, retry: false },
            { tag: "last allowed retry", status: "failed", tries: 19, hide: true, inject: false, retry: true },
            { tag: "no retry at the limit", status: "failed", tries: 20, hide: true, inject: false, retry: false },
            { tag: "refused navigation is no failure", status: "stopped", tries: 0, foreign: true,
              hide: false, inject: false, retry: false },
            { tag: "refused navigation while retrying", status: "failed", tries: 3, foreign: true,
              hide: false, inject: false, retry: false },
        ];
    }

    function test_loadingSteps(row) {
        var steps = WebUi.loadingSteps(row.status, row.tries, 20, !row.foreign);
        compare(steps.ignore, !!row.foreign, "ignore");
        compare(steps.hideSplash, row.hide, "splash");
        compare(steps.inject, row.inject, "inject");
        compare(steps.retry, row.retry, "retry");
    }

    function test_failureStreak() {
        // Every failure restarts the retry timer until 20 retries were made;
        // each retry adds one try.
        var tries = 0, retries = 0;
        for (var load = 0; load < 40; ++load) {
            if (!WebUi.loadingSteps("failed", tries, 20, true).retry)
                break;
            ++retries;
            ++tries;
        }
        compare(retries, 20);
    }

    function test_connectScript() {
        compare(WebUi.connectScript,
                "try { initShellComm() } catch(e) { setTimeout(function() { throw e }); e.message || JSON.stringify(e) }");
    }

    function test_initialExtent_data() {
        return [
            { tag: "1920x1040", w: 1920, h: 1040, ew: 1536, eh: 832 },
            { tag: "1280x680", w: 1280, h: 680, ew: 1024, eh: 650 },
            { tag: "2560x1400", w: 2560, h: 1400, ew: 1600, eh: 1000 },
            { tag: "truncated, not rounded", w: 1283, h: 1249, ew: 1026, eh: 999 },
            { tag: "tiny desktop", w: 800, h: 600, ew: 1000, eh: 650 },
            { tag: "no screen", w: 0, h: 0, ew: 1000, eh: 650 },
        ];
    }

    function test_initialExtent(row) {
        compare(WindowRules.initialExtent(1000, 1600, row.w), row.ew, "width");
        compare(WindowRules.initialExtent(650, 1000, row.h), row.eh, "height");
    }

    // w, h: the window's screen; aw, ah: the available desktop (logical pixels).
    function test_minimumExtent_data() {
        return [
            { tag: "1920x1080 at scale 1", w: 1920, h: 1080, aw: 1920, ah: 1040, ew: 1000, eh: 650 },
            { tag: "1920x1080 at scale 1.5", w: 1280, h: 720, aw: 1280, ah: 693, ew: 1000, eh: 650 },
            { tag: "1920x1080 at scale 2", w: 960, h: 540, aw: 960, ah: 520, ew: 960, eh: 520 },
            { tag: "1366x768 with a panel at scale 1.25", w: 1092.8, h: 614.4, aw: 1092.8, ah: 582.4, ew: 1000, eh: 582 },
            { tag: "small screen beside a large one", w: 800, h: 600, aw: 3360, ah: 1080, ew: 800, eh: 600 },
            { tag: "no screen", w: 0, h: 0, aw: 0, ah: 0, ew: 1000, eh: 650 },
        ];
    }

    function test_minimumExtent(row) {
        compare(WindowRules.minimumExtent(1000, row.w, row.aw), row.ew, "width");
        compare(WindowRules.minimumExtent(650, row.h, row.ah), row.eh, "height");
    }

    function test_filePath_data() {
        return [
            { tag: "windows drive with escapes", url: "file:///C:/Users/a/My%20Film.mkv", platform: "windows",
              expected: "C:\\Users\\a\\My Film.mkv" },
            { tag: "windows non-ascii", url: "file:///D:/F%C3%BCr/%E2%99%AA.mp3", platform: "windows",
              expected: "D:\\F\u00fcr\\\u266a.mp3" },
            { tag: "windows share", url: "file://server/share/a%20b.mkv", platform: "windows",
              expected: "\\\\server\\share\\a b.mkv" },
            { tag: "linux space", url: "file:///home/a/x%20y.mkv", platform: "linux", expected: "/home/a/x y.mkv" },
            { tag: "linux raw space", url: "file:///home/a/x y.mkv", platform: "linux", expected: "/home/a/x y.mkv" },
            { tag: "linux escaped percent", url: "file:///tmp/100%25.mkv", platform: "linux", expected: "/tmp/100%.mkv" },
            { tag: "linux backslash kept", url: "file:///tmp/a%5Cb", platform: "linux", expected: "/tmp/a\\b" },
            { tag: "linux malformed escape kept", url: "file:///tmp/a%E0b", platform: "linux", expected: "/tmp/a%E0b" },
            { tag: "macOS", url: "file:///Users/a/b.mkv", platform: "osx", expected: "/Users/a/b.mkv" },
            { tag: "linux host dropped", url: "file://server/share/a", platform: "linux", expected: null },
            { tag: "not a file URL", url: "http://x/a.mkv", platform: "windows", expected: null },
            { tag: "upper-case scheme", url: "FILE:///a", platform: "linux", expected: null },
        ];
    }

    function test_filePath(row) {
        compare(FilePaths.urlToPath(row.url, row.platform), row.expected);
    }

    function test_selectedPaths() {
        compare(FilePaths.selectedPaths(["file:///a/1", "http://x/2", "file:///a/3%20"], "linux"), ["/a/1", "/a/3 "]);
        compare(FilePaths.selectedPaths([], "windows"), []);
    }
}
