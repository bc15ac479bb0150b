import QtQuick 2.7
import "policy_utf8.js" as Utf8
import "commandline.js" as CommandLine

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
        return window ? window.appArguments : [];
    }

    // The error buffer holds the child's raw bytes.
    function errorLog() {
        return Utf8.decode(server.getErrBuff());
    }

    // Set while the server's script is missing: said once, and nothing is
    // started (a runtime that cannot find its script would only fail every 10 s).
    property bool scriptMissing: false

    function launchServer() {
        var onWindows = !!window && window.platformName === "windows";
        var program = applicationDirPath + (onWindows ? "/velmora-runtime.exe" : "/node");
        var script = applicationDirPath + "/server.js";
        if (!server.isFile(script)) {
            if (!scriptMissing) {
                scriptMissing = true;
                reportMissingScript(script);
            }
            // An update may bring the script: the timer looks again, quietly.
            if (!isQuitting())
                stayAliveStreamingServer.start();
            return;
        }
        if (scriptMissing) {
            scriptMissing = false;
            // The update that brought it asked for a fast reload of a server
            // that was not running; this launch is that reload.
            server.fastReload = false;
        }
        var serverArgs = [script].concat(CommandLine.serverArguments(shellArguments()));
        server.start(program, serverArgs, startPattern);
    }

    // Reported as a failure to start (code 0), with the path as its log.
    function reportMissingScript(script) {
        var text = "The streaming server's script is missing: " + script;
        console.error("Streaming server: " + text);
        if (isQuitting())
            return;
        transport.send("server-crash", { code: 0, log: text + "\n" });
        errorDialog.text = server.errMessage;
        errorDialog.detailedText = text;
        errorDialog.visible = true;
    }

    // Start-up: a --development session serves its own server unless asked.
    function launchAtStartup() {
        var args = shellArguments();
        if (CommandLine.development(args) && !CommandLine.streamingServer(args)) {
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
        transport.send("server-crash", { code: code, log: errorLog() });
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
            supervision.transport.send("server-address", address);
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
