import QtQuick 2.7
import "policy_utf8.js" as Utf8

// Keeps the local streaming server running: launches it, hands its address to
// the web UI, reports failed runs (to the web UI and in the error dialog) and
// relaunches it after every exit. Reaches everything through its properties.
Item {
    id: supervision
    visible: false

    property var server: null          // the Process running the server
    property var transport: null
    property var errorDialog: null
    property var window: null          // reads quitting, appArguments, platformName
    property string applicationDirPath: ""

    property alias stayAliveTimer: stayAliveStreamingServer

    readonly property string startPattern: "Harbel server started at "

    Timer {
        id: stayAliveStreamingServer
        interval: 10000
        repeat: false
        running: false
        onTriggered: supervision.launchServer()
    }

    function isQuitting() {
        return !!(window && window.quitting);
    }

    function shellArguments() {
        var args = window ? window.appArguments : null;
        var list = [];
        if (args)
            for (var i = 0; i < args.length; ++i)
                list.push(String(args[i]));
        return list;
    }

    // The error buffer holds the child's raw bytes.
    function errorLog() {
        return Utf8.decode(server.getErrBuff());
    }

    function launchServer() {
        var onWindows = !!window && window.platformName === "windows";
        var program = applicationDirPath + (onWindows ? "/velmora-runtime.exe" : "/node");
        var args = shellArguments();
        var serverArgs = [applicationDirPath + "/server.js"].concat(args.slice(1));
        server.start(program, serverArgs, startPattern);
    }

    // Start-up: a --development session serves its own server unless asked.
    function launchAtStartup() {
        var args = shellArguments();
        if (args.indexOf("--development") !== -1 && args.indexOf("--streaming-server") === -1) {
            console.debug("Skipping launch of streaming server under --development");
            return;
        }
        launchServer();
    }

    function showStreamingServerErr(code) {
        errorDialog.text = server.errMessage;
        errorDialog.detailedText = "Velmora streaming server has thrown an error \nQProcess::ProcessError code: "
                + code + "\n\n" + errorLog();
        errorDialog.visible = true;
    }

    function reportCrash(code) {
        transport.queueEvent("server-crash", { code: code, log: errorLog() });
    }

    Connections {
        target: supervision.server
        ignoreUnknownSignals: true

        function onStarted() {
            stayAliveStreamingServer.stop();
        }

        function onFinished(exitCode, exitStatus) {
            var srv = supervision.server;
            // exitStatus arrives as the number of QProcess::ExitStatus (1: crashed).
            var abnormal = Number(exitCode) !== 0 || Number(exitStatus) !== 0;
            if (!srv.fastReload && srv.errors < 5 && abnormal
                    && !supervision.isQuitting()) {
                supervision.reportCrash(exitCode);
                srv.errors += 1;
                supervision.showStreamingServerErr(exitCode);
            }
            // A server killed by the quit sequence must stay down.
            if (supervision.isQuitting())
                return;
            if (srv.fastReload) {
                console.debug("Streaming server: performing fast re-load");
                srv.fastReload = false;
                supervision.launchServer();
            } else {
                stayAliveStreamingServer.start();
            }
        }

        function onAddressReady(address) {
            supervision.transport.serverAddress = address;
            supervision.transport.event("server-address", address);
        }

        function onErrorThrown(error) {
            if (supervision.isQuitting())
                return;
            // A fast reload's terminate shows up as a crash; it is expected.
            if (supervision.server.fastReload && Number(error) === 1)
                return;
            supervision.reportCrash(error);
            supervision.showStreamingServerErr(error);
        }
    }
}
