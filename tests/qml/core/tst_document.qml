import QtQuick 2.7
import QtQuick.Window 2.2
import QtTest 1.1
import "qrc:/webui.js" as WebUi
import "qrc:/protocol.js" as Protocol

// The real main document, loaded with the stand-ins of fakes/ for the web
// engine and the native modules: start-up steps, forwarded messages, the
// published transport, the player's events and the web view's handlers.
TestCase {
    id: testCase
    name: "Document"

    property var doc: null

    function load(args) {
        callLog.clear();
        var component = Qt.createComponent("qrc:/main.qml");
        compare(component.status, Component.Ready, component.errorString());
        doc = component.createObject(null, { appArguments: args });
        verify(doc, "document created");
        return doc;
    }

    function cleanup() {
        if (doc)
            doc.destroy();
        doc = null;
    }

    function part(name) {
        var found = findChild(doc, name);
        verify(found, "part " + name);
        return found;
    }

    function transport() { return doc.transportTargets.transport; }

    function queuedNames() {
        var q = transport().queued;
        return q === null ? null : q.map(function(pair) { return pair[0] + " " + JSON.stringify(pair[1]); });
    }

    function logged(prefix) {
        return callLog.entries.filter(function(e) { return e.indexOf(prefix) === 0; });
    }

    function test_startup_data() {
        return [
            { tag: "no arguments", args: ["velmora"], server: true, queued: [] },
            { tag: "development", args: ["velmora", "--development"], server: false, queued: [] },
            { tag: "development with server", args: ["velmora", "--development", "--streaming-server"],
              server: true, queued: [] },
            { tag: "magnet first", args: ["velmora", "magnet:?xt=urn:btih:abc"], server: true,
              queued: ['open-media "magnet:?xt=urn:btih:abc"'] },
            { tag: "path first", args: ["velmora", "/home/a/x y.mkv", "--development"], server: false,
              queued: ['open-media "file:///home/a/x y.mkv"'] },
            { tag: "option first hides a later link", args: ["velmora", "--staging", "https://media.test/a"],
              server: true, queued: [] },
        ];
    }

    function test_startup(row) {
        load(row.args);
        compare(logged("process.start").length, row.server ? 1 : 0, "streaming server started");
        compare(queuedNames(), row.queued);
        // The size is fixed, not bound, once the document is complete.
        compare(doc.width, doc.initialWidth);
        compare(doc.height, doc.initialHeight);
        var ua = part("webView").profile.httpUserAgent;
        compare(ua, "Mozilla/5.0 FakeEngine VelmoraShell/" + transport().shellVersion);
        compare(part("webView").profile.httpCacheMaximumSize, 209715200);
    }

    function test_webUiAddress() {
        load(["velmora", "--webui-url=http://127.0.0.1:9/ui.html", "--development"]);
        compare(String(part("webView").url), "http://127.0.0.1:9/ui.html");
        compare(part("webView").mainUrl, "http://127.0.0.1:9/ui.html");
    }

    function test_forwardedMessages_data() {
        return [
            { tag: "SHOW", message: "SHOW", queued: [] },
            { tag: "link", message: "velmora://detail/1", queued: ['open-media "velmora://detail/1"'] },
            { tag: "windows path", message: "C:\\Media\\a.mkv", queued: ['open-media "file://C:\\\\Media\\\\a.mkv"'] },
            { tag: "option as path", message: "--development", queued: ['open-media "file://--development"'] },
            { tag: "file-open URL value", message: Qt.resolvedUrl("file:///m/a.mkv"), queued: ['open-media "file:///m/a.mkv"'] },
        ];
    }

    function test_forwardedMessages(row) {
        load(["velmora", "--development"]);
        doc.hide();
        tryCompare(doc, "visible", false);
        doc.onAppMessageReceived(1, row.message);
        tryCompare(doc, "visible", true);
        compare(queuedNames(), row.queued);
    }

    SignalSpy {
        id: eventSpy
        signalName: "event"
    }

    function test_transportAndPlayer() {
        load(["velmora", "--development"]);
        var t = transport();
        compare(t.serverAddress, "http://127.0.0.1:11470");
        compare(t.isFullscreen, false);
        eventSpy.target = t;
        eventSpy.clear();
        t.onEvent("app-ready", null);
        compare(t.queued, null);
        t.onEvent("mpv-command", ["loadfile", "http://127.0.0.1:11470/a.mkv"]);
        t.onEvent("mpv-observe-prop", "pause");
        compare(logged("mpv."), ['mpv.command ["loadfile","http://127.0.0.1:11470/a.mkv"]', "mpv.observeProperty pause"]);
        // The player's events go out unchanged and at once.
        var payload = { id: 0, name: "pause", data: false, error: 0, reason: null };
        part("mpv").mpvEvent("mpv-prop-change", payload);
        compare(eventSpy.count, 1);
        compare(eventSpy.signalArguments[0][0], "mpv-prop-change");
        compare(eventSpy.signalArguments[0][1], payload);
        t.onEvent("win-set-visibility", { fullscreen: true });
        tryCompare(t, "isFullscreen", true);
    }

    // The fake's status numbers, by name.
    readonly property var webEngineViewStatus: ({ started: 0, stopped: 1, succeeded: 2, failed: 3 })

    function loadEvent(state, url) {
        var view = part("webView");
        view.loadingChanged({ status: webEngineViewStatus[state], url: url === undefined ? view.mainUrl : url });
    }

    function test_loadingAndConnecting() {
        load(["velmora", "--development"]);
        var view = part("webView"), retry = part("retryTimer"), splash = part("splashScreen");
        var pulse = part("pulseOpacity"), removeSplash = part("removeSplashTimer");
        var hold = part("pulseHoldTimer");
        verify(splash.visible && hold.running && !pulse.running && removeSplash.running, "splash at start");
        compare(removeSplash.interval, 90000);
        compare(hold.interval, 600);
        hold.stop();
        hold.triggered();
        verify(pulse.running, "the pulse follows its hold");
        loadEvent("failed");
        verify(retry.running, "retry after a failure");
        verify(splash.visible, "splash stays over the first failure");
        retry.stop();
        retry.triggered();
        compare(view.tries, 1);
        loadEvent("started");
        verify(!splash.visible && !pulse.running, "splash gone once retrying");
        loadEvent("succeeded");
        compare(view.scripts, [WebUi.connectScript]);
        compare(view.tries, 0, "a connection resets the tries");
        verify(!removeSplash.running);
        compare(String(view.backgroundColor), String(Qt.rgba(0, 0, 0, 0)));
    }

    function test_splashStart() {
        load(["velmora", "--development"]);
        var splash = part("splashScreen"), pulse = part("pulseOpacity"), hold = part("pulseHoldTimer");
        compare(splash.opacity, 0, "not drawn in the window's first frame");
        doc.frameSwapped();
        compare(splash.opacity, 1, "drawn from the next frame on");
        doc.frameSwapped();
        compare(splash.opacity, 1);
        // Connected before the hold ends: the pulse never starts over the hidden splash.
        loadEvent("succeeded");
        verify(!splash.visible);
        hold.stop();
        hold.triggered();
        verify(!pulse.running, "no pulse for a hidden splash");
    }

    function test_retriesEnd() {
        load(["velmora", "--development"]);
        var view = part("webView"), retry = part("retryTimer");
        var retries = 0;
        for (var i = 0; i < 21; ++i) {
            loadEvent("failed");
            if (!retry.running)
                break;
            retry.stop();
            retry.triggered();
            ++retries;
        }
        compare(retries, 20);
        compare(view.tries, 20);
        // A render-process end still brings one more reload.
        view.renderProcessTerminated(2, 9);
        verify(retry.running);
    }

    function test_refusedNavigationIsNoFailure() {
        load(["velmora", "--webui-url=http://127.0.0.1:9/ui.html"]);
        var view = part("webView"), retry = part("retryTimer");
        var request = { url: "http://evil.test/", isMainFrame: true, action: 0 };
        view.navigationRequested(request);
        compare(request.action, 255, "ignored");
        loadEvent("stopped", "http://evil.test/");
        verify(!retry.running, "the web UI is not reloaded");
        var own = { url: "http://127.0.0.1:9/other", isMainFrame: true, action: 0 };
        view.navigationRequested(own);
        compare(own.action, 0);
    }

    // The names native code reaches into the document by (app/documentnames.h).
    function test_namesNativeCodeUses() {
        load(["velmora", "--development"]);
        compare(typeof doc[documentNames.quitRoutine], "function");
        compare(typeof doc[documentNames.messageHandler], "function");
        var view = findChild(doc, documentNames.webView);
        verify(view, "the web view by its objectName");
        // The engine's own property; what the document must keep is a web view there.
        compare(typeof view[documentNames.loadingState + "Changed"], "function");
        compare(view, part("webView"));
    }

    // The desktop's media controls act the way the page's own events do: the
    // screen-saver hold follows their play and pause as it follows the page's.
    function test_mediaControls() {
        load(["velmora", "--development"]);
        var t = transport();
        verify(mprisService.player, "the service watches the document's player");
        eventSpy.target = t;
        eventSpy.clear();
        callLog.clear();
        mprisService.pauseRequested(false);
        mprisService.pauseRequested(true);
        mprisService.pauseRequested(false);
        mprisService.stopRequested();
        mprisService.seekRequested(1.5, false);
        mprisService.seekRequested(30, true);
        mprisService.volumeRequested(50);
        compare(callLog.entries.filter(function(e) { return /^(mpv|screensaver)\./.test(e); }), [
            "mpv.setProperty pause false", "screensaver.disable",
            "mpv.setProperty pause true", "screensaver.enable",
            "mpv.setProperty pause false", "screensaver.disable",
            "mpv.setProperty pause true", "screensaver.enable", 'mpv.command ["stop"]',
            'mpv.command ["seek",1.5,"relative"]', 'mpv.command ["seek",30,"absolute"]',
            "mpv.setProperty volume 50"]);
        // Before "app-ready": the media key goes out at once all the same.
        mprisService.mediaKeyPressed("next");
        compare(eventSpy.count, 1);
        compare(eventSpy.signalArguments[0][0], "media-key");
        compare(eventSpy.signalArguments[0][1], "next");
        t.onEvent("media-session", { title: "T", canGoNext: true });
        t.onEvent("media-session", "T");
        t.onEvent("media-session", ["T"]);
        compare(logged("mpris."), ['mpris.setSession {"canGoNext":true,"title":"T"}']);
        doc.hide();
        mprisService.raiseRequested();
        tryCompare(doc, "visible", true);
    }

    // Full screen from the desktop's media controls goes through the page's
    // window rules, and the window's state, however it changed, goes back.
    function test_mediaControlsFullscreen() {
        callLog.clear();
        load(["velmora", "--development"]);
        compare(logged("mpris.setWindowFullscreen"), ["mpris.setWindowFullscreen false"], "the state at start");
        callLog.clear();
        mprisService.fullscreenRequested(true);
        tryCompare(doc, "visibility", Window.FullScreen);
        verify(doc.wasFullScreen, "as setFullScreen(true) leaves it");
        compare(logged("mpris.setWindowFullscreen"), ["mpris.setWindowFullscreen true"], "announced");
        callLog.clear();
        // The page leaves full screen: the service hears of it too.
        transport().onEvent("win-set-visibility", { fullscreen: false });
        tryCompare(doc, "visibility", Window.Windowed);
        compare(logged("mpris.setWindowFullscreen"), ["mpris.setWindowFullscreen false"]);
    }

    // The published transport: read-only state, and nothing gets through
    // while the main frame is not the web UI, even where the navigation
    // policy did not stop it (the fake view has none).
    function test_publishedTransportGuard() {
        load(["velmora", "--webui-url=http://127.0.0.1:9/ui.html"]);
        var view = part("webView"), page = part("pageTransport"), t = transport();
        compare(page.serverAddress, t.serverAddress);
        compare(page.shellVersion, t.shellVersion);
        verify(Array.isArray(page.queued));
        var wrote = true;
        try { page.serverAddress = "http://evil.test"; } catch (e) { wrote = false; }
        verify(!wrote, "serverAddress is read-only to the page");
        compare(t.serverAddress, "http://127.0.0.1:11470");
        eventSpy.target = page;
        eventSpy.clear();
        t.queueEvent("open-media", "magnet:?xt=urn:btih:abc");

        view.url = "data:text/html,/127.0.0.1:9/<script>x()</script>";
        ignoreWarning(/^transport: dropped onEvent mpv-command from a page outside the web UI/);
        page.onEvent("mpv-command", ["loadfile", "/tmp/a.mkv"]);
        ignoreWarning(/^transport: dropped queueEvent open-media/);
        page.queueEvent("open-media", "http://evil.test/");
        ignoreWarning(/^transport: dropped flushQueue/);
        page.flushQueue();
        ignoreWarning(/^transport: dropped onEvent app-ready/);
        page.onEvent("app-ready", null);
        compare(logged("mpv."), []);
        compare(queuedNames(), ['open-media "magnet:?xt=urn:btih:abc"']);
        compare(eventSpy.count, 0);
        // Nor is such a page connected when the splash times out.
        view.scripts = [];
        ignoreWarning(/^injectJS: not connecting a page outside the web UI/);
        doc.injectJS();
        compare(view.scripts, []);
        verify(!part("splashScreen").visible);

        // Back on the web UI, the same calls go through and the events reach the page.
        view.url = "http://127.0.0.1:9/ui.html#/player";
        page.onEvent("mpv-command", ["loadfile", "/tmp/a.mkv"]);
        page.onEvent("app-ready", null);
        compare(logged("mpv."), ['mpv.command ["loadfile","/tmp/a.mkv"]']);
        compare(t.queued, null);
        compare(page.queued, null);
        compare(eventSpy.count, 1);
        compare(eventSpy.signalArguments[0][0], "open-media");
        compare(eventSpy.signalArguments[0][1], "magnet:?xt=urn:btih:abc");

        // The published transport hands the player only what the protocol
        // table's shape for "mpv-command" takes: a list or a map.
        var shapes = [["loadfile", "/tmp/c.mkv"], { name: "loadfile", url: "/tmp/d.mkv" },
                      "loadfile /tmp/e.mkv", null, 7, true, undefined];
        for (var i = 0; i < shapes.length; i++) {
            callLog.clear();
            page.onEvent("mpv-command", shapes[i]);
            var taken = Protocol.incomingEvent("mpv-command").accepts(shapes[i]);
            compare(logged("mpv.command").length, taken ? 1 : 0, "shape " + JSON.stringify(shapes[i]));
        }
    }

    // A main frame that left the web UI without the navigation policy (which
    // never sees about:blank) gets the web UI back; moves within it do not
    // reload it, and an address that is no web UI address cannot loop.
    function test_leavingTheWebUi_data() {
        return [
            { tag: "about:blank", main: "http://127.0.0.1:9/ui.html", to: "about:blank", reload: true },
            { tag: "another host", main: "http://127.0.0.1:9/ui.html", to: "http://other.test:9/ui.html", reload: true },
            { tag: "within the web UI", main: "http://127.0.0.1:9/ui.html", to: "http://127.0.0.1:9/ui.html#/player",
              reload: false },
            { tag: "no web UI address given", main: "about:blank", to: "about:srcdoc", reload: false },
        ];
    }

    function test_leavingTheWebUi(row) {
        load(["velmora", "--webui-url=" + row.main]);
        var view = part("webView"), retry = part("retryTimer");
        retry.stop();
        if (row.reload)
            ignoreWarning("web UI: the main frame left the web UI for " + row.to + ", loading the web UI again");
        view.url = row.to;
        compare(retry.running, row.reload);
        if (!row.reload)
            return;
        retry.stop();
        retry.triggered();
        compare(String(view.url), row.main);
        compare(view.webChannel, part("wChannel"));
        loadEvent("succeeded");
        compare(view.tries, 0, "connected again");
        compare(view.scripts[view.scripts.length - 1], WebUi.connectScript);
    }

    function test_connectFailure_data() {
        return [
            { tag: "script error", result: "initShellComm is not defined", details: "initShellComm is not defined" },
            { tag: "truthy return", result: true, details: "true" },
            // The last failed load of the web UI is named first.
            { tag: "name not resolved", result: "initShellComm is not defined",
              loads: [{ status: 0, url: "http://127.0.0.1:11470/#?loginFlow=desktop" },
                      { status: 3, url: "http://127.0.0.1:11470/#?loginFlow=desktop", errorDomain: 6, errorCode: -105,
                        errorString: "net::ERR_NAME_NOT_RESOLVED" }],
              details: "Loading http://127.0.0.1:11470/#?loginFlow=desktop failed: DNS error -105 (net::ERR_NAME_NOT_RESOLVED)"
                       + "\n\nConnecting the page: initShellComm is not defined" },
            { tag: "HTTP status, then a retry that started", result: "initShellComm is not defined",
              loads: [{ status: 3, url: "http://127.0.0.1:11470/#?loginFlow=desktop", errorDomain: 4, errorCode: 503,
                        errorString: "Service Unavailable" },
                      { status: 0, url: "http://127.0.0.1:11470/#?loginFlow=desktop" }],
              details: "Loading http://127.0.0.1:11470/#?loginFlow=desktop failed: HTTP error 503 (Service Unavailable)"
                       + "\n\nConnecting the page: initShellComm is not defined" },
            { tag: "certificate", result: "x",
              loads: [{ status: 3, url: "http://127.0.0.1:11470/#?loginFlow=desktop", errorDomain: 3, errorCode: -202,
                        errorString: "" }],
              details: "Loading http://127.0.0.1:11470/#?loginFlow=desktop failed: certificate error -202\n\nConnecting the page: x" },
            { tag: "a later success clears it", result: "initShellComm is not defined",
              loads: [{ status: 3, url: "http://127.0.0.1:11470/#?loginFlow=desktop", errorDomain: 2, errorCode: -102,
                        errorString: "net::ERR_CONNECTION_REFUSED" },
                      { status: 2, url: "http://127.0.0.1:11470/#?loginFlow=desktop" }],
              details: "initShellComm is not defined" },
            { tag: "a foreign load is not the web UI's", result: "initShellComm is not defined",
              loads: [{ status: 3, url: "https://elsewhere.example/", errorDomain: 6, errorCode: -105, errorString: "" }],
              details: "initShellComm is not defined" },
            // The page chose the text: the log gets it escaped, the dialog as it is.
            { tag: "escape sequence", result: "bad\u001b]52;c;eA==\u0007\nnext", details: "bad\u001b]52;c;eA==\u0007\nnext",
              logged: "bad\\x1b]52;c;eA==\\x07\\x0anext" },
        ];
    }

    function test_connectFailure(row) {
        load(["velmora", "--development"]);
        var view = part("webView"), dialog = part("errorDialog");
        if (row.loads)
            for (var i = 0; i < row.loads.length; ++i)
                view.loadingChanged(row.loads[i]);
        part("retryTimer").stop();
        view.tries = 3;
        view.scriptResult = row.result;
        if (row.logged)
            ignoreWarning("Velmora - Application Error: User Interface could not be loaded.\n\nPlease try again later "
                          + "or contact the Velmora support team for assistance.\n" + row.logged);
        doc.injectJS();
        compare(dialog.title, "Velmora - Application Error");
        compare(dialog.text, "User Interface could not be loaded.\n\nPlease try again later or contact the Velmora support team for assistance.");
        compare(dialog.detailedText, row.details);
        verify(dialog.visible);
        compare(view.tries, 3, "no connection, tries kept");
        dialog.close();
    }

    function test_renderProcessEnd() {
        load(["velmora", "--development"]);
        var view = part("webView"), retry = part("retryTimer"), channel = part("wChannel");
        var t = transport();
        t.onEvent("app-ready", null);
        t.queueEvent("server-crash", { code: 1, log: "" });  // goes out at once
        view.renderProcessTerminated(2, 9);
        compare(String(view.backgroundColor), String(Qt.rgba(0, 0, 0, 1)));
        verify(retry.running);
        compare(queuedNames(), ['render-process-terminated {"exitCode":9,"terminationStatus":2,"url":"http://127.0.0.1:11470/#?loginFlow=desktop"}']);
        retry.stop();
        retry.triggered();
        compare(view.webChannel, channel, "channel handed over with the reload");
        loadEvent("succeeded");
        compare(String(view.backgroundColor), String(Qt.rgba(0, 0, 0, 0)));
    }

    function test_pageRequests() {
        load(["velmora", "--development"]);
        var view = part("webView");
        view.linkHovered("https://help.test/a");
        compare(view.hoveredUrl, "https://help.test/a");
        view.linkHovered("");
        compare(view.hoveredUrl, "");
        // A script-opened window goes nowhere; a user-opened one only to
        // the system browser, never for local files.
        view.linkHovered("file:///etc/passwd");
        view.newViewRequested({ userInitiated: false });
        ignoreWarning("open-external: refused URL file:///etc/passwd");
        view.newViewRequested({ userInitiated: true });
        view.linkHovered("https://help.test/b");
        view.newViewRequested({ userInitiated: false });
        compare(logged("urlOpener."), [], "nothing opened for a refused link or a script's window");
        view.newViewRequested({ userInitiated: true });
        view.linkHovered("mailto:a@help.test?attach=/etc/passwd&subject=s");
        view.newViewRequested({ userInitiated: true });
        compare(logged("urlOpener."), ["urlOpener.open https://help.test/b", "urlOpener.open mailto:a@help.test?subject=s"]);
        var accepted = false;
        view.fullScreenRequested({ toggleOn: true, accept: function() { accepted = true; } });
        verify(accepted);
        tryCompare(doc, "visibility", Window.FullScreen);
        verify(doc.wasFullScreen);
        view.fullScreenRequested({ toggleOn: false, accept: function() {} });
        tryCompare(doc, "visibility", Window.Windowed);
    }

    function test_contextMenu() {
        load(["velmora", "--development"]);
        var view = part("webView");
        var request = { accepted: false, isContentEditable: false };
        view.contextMenuRequested(request);
        verify(request.accepted, "the engine's own menu never shows");
    }
}
