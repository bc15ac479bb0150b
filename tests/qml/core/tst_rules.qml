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

    function test_userAgent() {
        compare(WebUi.userAgentWithToken("Mozilla/5.0 QtWebEngine/5.15", "4.4.181"),
                "Mozilla/5.0 QtWebEngine/5.15 VelmoraShell/4.4.181");
        // Applying it twice (a second view on the same profile) keeps one token.
        var once = WebUi.userAgentWithToken("UA", "4.4.181");
        compare(WebUi.userAgentWithToken(once, "4.4.181"), "UA VelmoraShell/4.4.181");
    }

    function test_navigation_data() {
        var main = "https://app.test:8443/shell-v4.4/#?loginFlow=desktop";
        return [
            { tag: "same host, main frame", url: "https://app.test:8443/other", mainFrame: true, allowed: true },
            { tag: "same host, other scheme", url: "http://app.test:8443/", mainFrame: true, allowed: true },
            { tag: "other port", url: "https://app.test:8444/", mainFrame: true, allowed: false },
            { tag: "host case differs", url: "https://APP.test:8443/", mainFrame: true, allowed: false },
            { tag: "foreign host, main frame", url: "https://evil.test/", mainFrame: true, allowed: false },
            { tag: "foreign host, sub-frame", url: "https://evil.test/", mainFrame: false, allowed: false },
            { tag: "video host, sub-frame", url: "https://www.video.test/embed/1", mainFrame: false, allowed: true },
            { tag: "video host, main frame", url: "https://www.video.test/embed/1", mainFrame: true, allowed: false },
            { tag: "credentials trick", url: "https://app.test:8443@evil.test/", mainFrame: true, allowed: false },
            { tag: "about:blank sub-frame", url: "about:blank", mainFrame: false, allowed: false },
        ].map(function(r) { r.main = main; return r; });
    }

    function test_navigation(row) {
        compare(WebUi.isNavigationAllowed(row.main, row.url, row.mainFrame, "www.video.test"), row.allowed);
    }

    function test_navigationWithoutHostInMainUrl() {
        // A web UI address without a host field must not make host-less
        // addresses count as its own host.
        verify(!WebUi.isNavigationAllowed("about:blank", "about:blank", true, "www.video.test"));
        verify(!WebUi.isNavigationAllowed("about:blank", "data:text/html,x", false, "www.video.test"));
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
