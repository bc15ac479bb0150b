// The self-update schedule: when to ask the update service, how failures are
// counted and shown, and how a prepared update is applied on each platform.
// Everything it works on comes in through initAutoUpdater().
.import "settings.js" as Settings
.import "commandline.js" as CommandLine

var MAX_ERROR_COUNT = 4;
var errorCounter = MAX_ERROR_COUNT;
var endpoints = [];
var doAutoupdate = false;
// { transport, errorDialog, splash, pulse, webView, server, quitApp(),
//   platformName, arguments }: set by initAutoUpdater().
var shell = null;

// Paths and versions go to /bin/sh as positional parameters ($1, $2), never as
// part of the script text, so no character in them can change what runs.
// "sh" fills $0.
var MACOS_PREPARE_SCRIPT =
        'app="/Applications/$(date +%s).app"; mnt="/Volumes/Velmora $2"; '
        + 'hdiutil attach -nobrowse -noautoopen "$1" '
        + '&& cp -R "$mnt"/*.app "$app" '
        + '&& rm -rf /Applications/Velmora.app '
        + '&& mv "$app" /Applications/Velmora.app '
        + '&& xattr -d com.apple.quarantine /Applications/Velmora.app; '
        + 'hdiutil detach "$mnt"';
var MACOS_RESTART_SCRIPT = "sleep 5; open -n /Applications/Velmora.app";
// $1: the prepared AppImage, $2: its file name. The move may fail (for
// example when it is already there); the chmod decides.
var LINUX_PREPARE_SCRIPT = 'mv -f -- "$1" "$HOME/"; chmod +x -- "$HOME/$2"';
var LINUX_LAUNCH_SCRIPT = 'exec "$HOME/$1"';

function dialogText() {
    return "Oops! Velmora wasn't able to autoupdate because it's unable to connect to "
            + Settings.updateDomains.join(" or ")
            + ". Please check your internet connection, make sure you're not offline."
            + " If the problem persists, please send a screenshot of the following error message:";
}

function showNotification(mode) {
    shell.transport.send("autoupdater-show-notif", { mode: mode });
}

function initAutoUpdater(autoUpdater, autoUpdaterErr, shortTimer, longTimer, restartTimer, userAgent, targets) {
    shell = targets;
    errorCounter = MAX_ERROR_COUNT;
    endpoints = CommandLine.listOf(Settings.updateEndpoints);

    var args = shell.arguments;
    doAutoupdate = !!autoUpdater.isInstalled();
    // An AppImage runs from a read-only mount: its files cannot be replaced
    // one by one.
    if (shell.platformName === "linux" && doAutoupdate)
        autoUpdater.setForceFullUpdate(true);
    if (CommandLine.autoupdaterForceFull(args))
        autoUpdater.setForceFullUpdate(true);
    if (CommandLine.autoupdaterForce(args))
        doAutoupdate = true;
    var endpoint = CommandLine.autoupdaterEndpoint(args);
    if (endpoint !== null)
        endpoints = [endpoint];

    autoUpdater.endpoint = function () {
        return endpoints[Math.floor(Math.random() * endpoints.length)];
    };

    // The package manager owns this copy's files; no option overrides that.
    if (autoUpdater.isPackageManaged()) {
        console.log("Auto-updater: updates come from the package manager");
        return;
    }
    if (!doAutoupdate) {
        console.log("Auto-updater: skipping, possibly not running an installed app?");
        return;
    }

    // abort() first, so every check starts from an emptied updater.
    function check() {
        console.log("Auto-updater: checking for new version");
        autoUpdater.abort();
        autoUpdater.checkForUpdates(autoUpdater.endpoint(), userAgent);
    }

    shortTimer.triggered.connect(check);
    check();

    restartTimer.connect(function () {
        longTimer.restart();
    });

    autoUpdater.checkFinished.connect(function (answer) {
        errorCounter = MAX_ERROR_COUNT;
        var isValue = answer !== undefined && answer !== null;
        if (isValue && answer.upToDate !== true) {
            // A click on an older notification must not restart the shell
            // while the new version downloads.
            autoUpdater.onNotifClicked = null;
            console.log("Auto-updater: updating to latest ver: " + answer.versionDesc);
            return;
        }
        if (isValue)
            console.log("Auto-updater: up to date");
        restartTimer();
    });

    autoUpdater.error.connect(function (msg, err) {
        autoUpdaterErr(msg, err);
    });

    autoUpdaterErr.connect(function (msg, err) {
        shell.transport.send("autoupdater-error", { err: err, msg: msg });
        longTimer.restart();
        console.log("Auto-updater error: " + msg);
        if (errorCounter <= 0) {
            errorCounter = MAX_ERROR_COUNT;
            shell.errorDialog.text = dialogText();
            shell.errorDialog.detailedText = msg;
            shell.errorDialog.visible = true;
        } else {
            errorCounter -= 1;
        }
    });

    autoUpdater.prepared.connect(function (preparedFiles, version) {
        var files = CommandLine.listOf(preparedFiles);
        var joined = files.join(", ");
        var firstFile = files.length > 0 ? files[0] : "";
        var platform = shell.platformName;
        console.log("Auto-updater: prepared update " + joined);

        if (files.length === 2) {
            console.log("Auto-updater: executing partial update");
            var moved = true;
            for (var i = 0; i < files.length; ++i)
                if (!autoUpdater.moveFileToAppDir(files[i]))
                    moved = false;     // keep going: move the other one too
            if (!moved) {
                autoUpdaterErr("preparing partial update failed", null);
                return;
            }
            showNotification("reload");
            autoUpdater.onNotifClicked = function () {
                shell.splash.visible = true;
                shell.pulse.start();
                shell.webView.reloadAndBypassCache();
                // The supervision relaunches it at once from the new server.js.
                shell.server.fastReload = true;
                shell.server.terminate();
            };
        } else if (platform === "osx" && /.dmg$/.test(firstFile)) {
            console.log("Auto-updater: executing OSX update");
            var versionName = version && version.version !== undefined ? String(version.version) : "";
            var status = autoUpdater.executeCmd("/bin/sh",
                    ["-c", MACOS_PREPARE_SCRIPT, "sh", firstFile, versionName], false);
            if (status !== 0) {
                autoUpdaterErr("preparing macOS .app failed", null);
                return;
            }
            showNotification("restart");
            autoUpdater.onNotifClicked = function () {
                autoUpdater.executeCmd("/bin/sh", ["-c", MACOS_RESTART_SCRIPT], true);
                shell.quitApp();
            };
        } else if (platform === "windows" && /.exe/.test(firstFile)) {
            var installerUrl = "file:///" + firstFile.replace(/\\/g, "/");
            showNotification("launchNew");
            autoUpdater.onNotifClicked = function () {
                Qt.openUrlExternally(installerUrl);
                shell.quitApp();
            };
        } else if (platform === "linux" && /.appimage/.test(firstFile)) {
            console.log("Auto-updater: executing Linux update");
            var baseName = firstFile.substring(firstFile.lastIndexOf("/") + 1);
            var result = autoUpdater.executeCmd("/bin/sh",
                    ["-c", LINUX_PREPARE_SCRIPT, "sh", firstFile, baseName], false);
            if (result !== 0) {
                autoUpdaterErr("preparing Linux .appimage failed", null);
                return;
            }
            showNotification("launchNew");
            autoUpdater.onNotifClicked = function () {
                autoUpdater.executeCmd("/bin/sh", ["-c", LINUX_LAUNCH_SCRIPT, "sh", baseName], true);
                shell.quitApp();
            };
        } else {
            autoUpdaterErr("Insane auto-update: " + joined, null);
        }
        restartTimer();
    });
}
