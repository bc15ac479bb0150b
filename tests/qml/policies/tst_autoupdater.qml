import QtQuick 2.7
import QtTest 1.2
import "qrc:/settings.js" as Settings

// The update schedule (autoupdater.js) inside a stand-in of the main document
// (UpdaterHarness.qml), driving a C++ fake updater. Timers are fired by hand.
TestCase {
    id: testCase
    name: "UpdateSchedule"

    readonly property string userAgent: "Mozilla/5.0 QtWebEngine VelmoraShell/4.4.181"

    Component { id: harnessComponent; UpdaterHarness {} }
    SignalSpy { id: restartSpy; signalName: "autoUpdaterRestartTimer" }

    function setUp(options) {
        options = options || {};
        var h = createTemporaryObject(harnessComponent, testCase);
        verify(h !== null, "harness created");
        var u = fixtures.newUpdater();
        u.installed = options.installed !== undefined ? options.installed : true;
        u.packageManaged = !!options.packageManaged;
        h.platformName = options.platform || "linux";
        h.appArguments = ["/opt/velmora app/velmora"].concat(options.args || []);
        restartSpy.target = h;
        restartSpy.clear();
        fixtures.recordLog();
        h.start(u, userAgent);
        var log = fixtures.takeLog();
        return { h: h, u: u, log: log };
    }

    function callNames(u) {
        return u.calls.map(function (c) { return c[0]; });
    }

    function checks(u) {
        return u.callsNamed("checkForUpdates");
    }

    // ---- start-up -----------------------------------------------------------

    function test_not_installed_skips() {
        var t = setUp({ installed: false });
        verify(t.log.indexOf("Auto-updater: skipping, possibly not running an installed app?") !== -1);
        t.h.shortTimer.triggered();
        t.u.error("network down", 3);
        t.u.checkFinished({ upToDate: true });
        compare(callNames(t.u), ["isInstalled"], "never contacts the update service");
        verify(!t.h.longTimer.running);
        compare(t.h.transport.queuedEvents.length, 0);
        compare(restartSpy.count, 0);
    }

    // A copy the package manager owns never contacts the update service,
    // whatever the options say, and says why once.
    function test_package_managed_data() {
        return [
            { tag: "installed location", installed: true, args: [] },
            { tag: "forced", installed: false, args: ["--autoupdater-force"] },
            { tag: "forced, full, own endpoint", installed: true,
              args: ["--autoupdater-force", "--autoupdater-force-full", "--autoupdater-endpoint=http://127.0.0.1:9/c"] },
        ];
    }

    function test_package_managed(data) {
        var t = setUp({ installed: data.installed, args: data.args, packageManaged: true });
        var says = t.log.filter(function (l) {
            return l === "Auto-updater: updates come from the package manager";
        });
        compare(says.length, 1, JSON.stringify(t.log));
        verify(t.log.indexOf("Auto-updater: skipping, possibly not running an installed app?") === -1);
        t.h.shortTimer.triggered();
        t.h.longTimer.triggered();
        t.u.error("network down", 3);
        t.u.checkFinished({ upToDate: false, versionDesc: "d" });
        t.u.prepared(["/t/server.js", "/t/velmora.asar"], { version: "9" });
        var touched = callNames(t.u).filter(function (n) {
            return n !== "isInstalled" && n !== "setForceFullUpdate";
        });
        compare(touched, [], "no check, no move, no command");
        verify(!t.h.longTimer.running);
        compare(t.h.transport.queuedEvents.length, 0);
        compare(restartSpy.count, 0);
    }

    function test_options_data() {
        return [
            { tag: "linux installed: full updates", platform: "linux", installed: true, args: [],
              runs: true, forceFull: 1 },
            { tag: "linux not installed, forced: partial allowed", platform: "linux", installed: false,
              args: ["--autoupdater-force"], runs: true, forceFull: 0 },
            { tag: "osx installed", platform: "osx", installed: true, args: [], runs: true, forceFull: 0 },
            { tag: "windows installed, force-full option", platform: "windows", installed: true,
              args: ["--autoupdater-force-full"], runs: true, forceFull: 1 },
            { tag: "force-full alone does not run it", platform: "windows", installed: false,
              args: ["--autoupdater-force-full"], runs: false, forceFull: 1 },
            { tag: "option must match exactly", platform: "osx", installed: false,
              args: ["--autoupdater-forced", "--autoupdater-force=1"], runs: false, forceFull: 0 },
        ];
    }

    function test_options(data) {
        var t = setUp(data);
        compare(checks(t.u).length, data.runs ? 1 : 0);
        var force = t.u.callsNamed("setForceFullUpdate");
        compare(force.length, data.forceFull);
        for (var i = 0; i < force.length; ++i)
            compare(force[i][1], true);
    }

    function test_endpoint_option_data() {
        return [
            { tag: "one endpoint", args: ["--autoupdater-endpoint=http://127.0.0.1:9/check"],
              endpoint: "http://127.0.0.1:9/check" },
            { tag: "last one wins", args: ["--autoupdater-endpoint=http://a/check", "x",
                                           "--autoupdater-endpoint=http://b/check?x=1=2"],
              endpoint: "http://b/check?x=1=2" },
            { tag: "empty value", args: ["--autoupdater-endpoint="], endpoint: "" },
        ];
    }

    function test_endpoint_option(data) {
        var t = setUp({ args: data.args });
        for (var i = 0; i < 3; ++i)
            t.h.shortTimer.triggered();
        var c = checks(t.u);
        compare(c.length, 4);
        for (var j = 0; j < c.length; ++j)
            compare(c[j][1], data.endpoint);
        compare(t.u.endpoint(), data.endpoint);
    }

    function test_endpoint_chooser_spreads() {
        var t = setUp({ installed: false });    // attached even when skipping
        compare(Settings.updateEndpoints.length, 3);
        var seen = {};
        for (var i = 0; i < 300; ++i) {
            var e = t.u.endpoint();
            verify(Settings.updateEndpoints.indexOf(e) !== -1, "a built-in endpoint: " + e);
            seen[e] = true;
        }
        compare(Object.keys(seen).length, 3, "every endpoint gets chosen");
    }

    // ---- the check and the cadence -----------------------------------------

    function test_check_action() {
        var t = setUp();
        verify(t.log.indexOf("Auto-updater: checking for new version") !== -1);
        var names = callNames(t.u);
        compare(names.slice(-2), ["abort", "checkForUpdates"], "abort right before the initial check");
        compare(checks(t.u)[0][2], userAgent);
        verify(!t.h.longTimer.running && !t.h.shortTimer.running, "no timer while a cycle runs");
        t.u.clearCalls();
        fixtures.recordLog();
        t.h.shortTimer.triggered();
        compare(fixtures.takeLog(), ["Auto-updater: checking for new version"]);
        compare(callNames(t.u), ["abort", "checkForUpdates"]);
    }

    function test_cycle_outcomes_data() {
        return [
            { tag: "up to date", emit: "finished", value: { upToDate: true }, restarted: true,
              log: "Auto-updater: up to date" },
            { tag: "unusable answer", emit: "finished", value: undefined, restarted: true, log: null },
            { tag: "newer version: cycle goes on", emit: "finished",
              value: { upToDate: false, versionDesc: "https://u.example/4.5.json" }, restarted: false,
              log: "Auto-updater: updating to latest ver: https://u.example/4.5.json" },
            { tag: "upToDate must be true, not truthy", emit: "finished",
              value: { upToDate: 1, versionDesc: "d" }, restarted: false, log: "Auto-updater: updating to latest ver: d" },
            { tag: "failure", emit: "error", value: "boom", restarted: true, log: "Auto-updater error: boom" },
        ];
    }

    function test_cycle_outcomes(data) {
        var t = setUp();
        fixtures.recordLog();
        if (data.emit === "finished")
            t.u.checkFinished(data.value);
        else
            t.u.error(data.value, 5);
        var log = fixtures.takeLog();
        compare(t.h.longTimer.running, data.restarted);
        verify(!t.h.shortTimer.running);
        if (data.log !== null)
            verify(log.indexOf(data.log) !== -1, JSON.stringify(log));
        if (data.restarted) {
            // long -> short -> check
            t.h.longTimer.triggered();
            verify(t.h.shortTimer.running);
            t.h.shortTimer.triggered();
            compare(checks(t.u).length, 2);
        }
    }

    function test_failure_event_payload_data() {
        return [
            { tag: "network error number", msg: "transfer failed", err: 3 },
            { tag: "no detail", msg: "bad signature", err: undefined },
        ];
    }

    function test_failure_event_payload(data) {
        var t = setUp();
        t.u.error(data.msg, data.err);
        var ev = t.h.transport.named("autoupdater-error");
        compare(ev.length, 1);
        compare(ev[0].args.msg, data.msg);
        verify(ev[0].args.err === data.err, "err passed through: " + ev[0].args.err);
    }

    // ---- the failure counter -------------------------------------------------

    // Sequence of "e" (failure) and "a" (a check answer); marks the failures
    // after which the dialog must be visible.
    function test_error_counter_data() {
        return [
            { tag: "fifth and tenth failure", seq: "eeeeeeeeee", dialogAt: [5, 10] },
            { tag: "an answer in between resets", seq: "eeeeaeeeee", dialogAt: [10] },
            { tag: "an unusable answer resets too", seq: "eeeeuee", dialogAt: [] },
        ];
    }

    function test_error_counter(data) {
        var t = setUp();
        var shownAt = [];
        for (var i = 0; i < data.seq.length; ++i) {
            var step = data.seq.charAt(i);
            t.h.errorDialog.visible = false;
            if (step === "e")
                t.u.error("fail " + (i + 1), 99);
            else if (step === "a")
                t.u.checkFinished({ upToDate: true });
            else
                t.u.checkFinished(undefined);
            if (t.h.errorDialog.visible)
                shownAt.push(i + 1);
        }
        compare(shownAt, data.dialogAt);
        compare(t.h.transport.named("autoupdater-error").length, data.seq.split("e").length - 1);
        if (data.dialogAt.length > 0) {
            var last = data.dialogAt[data.dialogAt.length - 1];
            compare(t.h.errorDialog.detailedText, "fail " + last);
            compare(t.h.errorDialog.text,
                    "Oops! Velmora wasn't able to autoupdate because it's unable to connect to "
                    + Settings.updateDomains[0] + " or " + Settings.updateDomains[1]
                    + ". Please check your internet connection, make sure you're not offline. If the problem persists, please send a screenshot of the following error message:");
        }
    }

    function test_schedule_failures_counted_with_updater_failures() {
        var t = setUp({ platform: "linux" });
        for (var i = 0; i < 4; ++i)
            t.u.error("e" + i, 1);
        t.u.prepared(["/tmp/a.exe"], { version: "9" });   // insane on linux: the fifth failure
        verify(t.h.errorDialog.visible);
        compare(t.h.errorDialog.detailedText, "Insane auto-update: /tmp/a.exe");
    }

    // ---- prepared updates ---------------------------------------------------

    readonly property string nastyDir: "/tmp/it's a \"q\" $(touch pwned) `touch pwned2`; x"

    function test_prepared_data() {
        var d = nastyDir;
        return [
            { tag: "two files: partial on linux", platform: "linux", files: [d + "/server.js", d + "/velmora.asar"],
              moves: [d + "/server.js", d + "/velmora.asar"], mode: "reload" },
            { tag: "two files: partial on osx too", platform: "osx", files: ["/tmp/a.dmg", "/tmp/b.dmg"],
              moves: ["/tmp/a.dmg", "/tmp/b.dmg"], mode: "reload" },
            { tag: "two files: partial on windows too", platform: "windows", files: ["C:\\t\\a.exe", "C:\\t\\b.exe"],
              moves: ["C:\\t\\a.exe", "C:\\t\\b.exe"], mode: "reload" },
            { tag: "partial: a failed move still moves the other", platform: "linux", files: ["/t/server.js", "/t/velmora.asar"],
              failingMoves: ["/t/server.js"], moves: ["/t/server.js", "/t/velmora.asar"],
              err: "preparing partial update failed" },
            { tag: "osx disk image", platform: "osx", files: [d + "/Velmora 4.5.dmg"], version: "4.5 $(touch pwned)",
              cmd: ["/bin/sh", "-c", "sh", d + "/Velmora 4.5.dmg", "4.5 $(touch pwned)", false], mode: "restart" },
            { tag: "osx: any character before dmg", platform: "osx", files: ["/tmp/update_dmg"], version: "7.7.7",
              cmd: ["/bin/sh", "-c", "sh", "/tmp/update_dmg", "7.7.7", false], mode: "restart" },
            { tag: "osx script fails", platform: "osx", files: ["/tmp/v.dmg"], version: "7.7.7", status: 1,
              cmd: ["/bin/sh", "-c", "sh", "/tmp/v.dmg", "7.7.7", false], err: "preparing macOS .app failed" },
            { tag: "osx: dmg not at the end", platform: "osx", files: ["/tmp/v.dmg.part"],
              err: "Insane auto-update: /tmp/v.dmg.part" },
            { tag: "windows installer", platform: "windows", files: ["C:\\Temp\\velmora 4.5.exe"], mode: "launchNew" },
            { tag: "windows: exe is case-sensitive", platform: "windows", files: ["C:\\Temp\\SETUP.EXE"],
              err: "Insane auto-update: C:\\Temp\\SETUP.EXE" },
            { tag: "linux appimage", platform: "linux", files: [d + "/Velmora 4.5.appimage"],
              cmd: ["/bin/sh", "-c", "sh", d + "/Velmora 4.5.appimage", "Velmora 4.5.appimage", false], mode: "launchNew" },
            { tag: "linux script fails", platform: "linux", files: ["/tmp/v.appimage"], status: 127,
              cmd: ["/bin/sh", "-c", "sh", "/tmp/v.appimage", "v.appimage", false], err: "preparing Linux .appimage failed" },
            { tag: "linux: an exe is insane", platform: "linux", files: ["/tmp/a.exe"], err: "Insane auto-update: /tmp/a.exe" },
            { tag: "linux: AppImage capitalised is insane", platform: "linux", files: ["/tmp/a.AppImage"],
              err: "Insane auto-update: /tmp/a.AppImage" },
            { tag: "osx: an appimage is insane", platform: "osx", files: ["/tmp/a.appimage"],
              err: "Insane auto-update: /tmp/a.appimage" },
            { tag: "empty list", platform: "linux", files: [], err: "Insane auto-update: " },
            { tag: "three files are not partial", platform: "linux", files: ["/t/server.js", "/t/velmora.asar", "/t/x"],
              err: "Insane auto-update: /t/server.js, /t/velmora.asar, /t/x" },
            { tag: "three files: the first decides", platform: "windows", files: ["C:\\a.exe", "b", "c"], mode: "launchNew" },
        ];
    }

    function test_prepared(data) {
        var t = setUp({ platform: data.platform });
        var earlier = function () {};
        t.u.onNotifClicked = earlier;
        t.u.failingMoves = data.failingMoves || [];
        t.u.commandStatus = data.status || 0;
        t.u.clearCalls();
        restartSpy.clear();
        fixtures.recordLog();
        t.u.prepared(data.files, { version: data.version || "0", files: [] });
        var log = fixtures.takeLog();

        verify(log.indexOf("Auto-updater: prepared update " + data.files.join(", ")) !== -1, JSON.stringify(log));
        compare(t.u.callsNamed("moveFileToAppDir").map(function (c) { return c[1]; }), data.moves || []);

        var cmds = t.u.callsNamed("executeCmd");
        if (data.cmd) {
            compare(cmds.length, 1);
            var args = cmds[0][2];
            compare([cmds[0][1], args[0], args[2]].concat(args.slice(3), [cmds[0][3]]), data.cmd);
            // The values ride as positional parameters, never inside the script.
            for (var i = 3; i < args.length; ++i)
                verify(args[1].indexOf(args[i]) === -1, "script text holds no parameter value");
            verify(args[1].indexOf("$(touch") === -1 && args[1].indexOf("/tmp") === -1);
        } else {
            compare(cmds.length, 0);
        }

        var notes = t.h.transport.named("autoupdater-show-notif");
        var errors = t.h.transport.named("autoupdater-error");
        if (data.mode) {
            compare(notes.length, 1);
            compare(notes[0].args.mode, data.mode);
            compare(errors.length, 0);
            verify(typeof t.u.onNotifClicked === "function" && t.u.onNotifClicked !== earlier);
            compare(restartSpy.count, 1);
        } else {
            compare(notes.length, 0);
            compare(errors.length, 1);
            compare(errors[0].args.msg, data.err);
            verify(errors[0].args.err === null);
            verify(t.u.onNotifClicked === earlier, "a failure keeps the earlier action");
            compare(restartSpy.count, data.err.indexOf("Insane") === 0 ? 1 : 0);
        }
        verify(t.h.longTimer.running, "the next cycle is scheduled in every case");
    }

    // ---- notification actions -----------------------------------------------

    function test_click_before_any_update_does_nothing() {
        var t = setUp();
        verify(!t.u.onNotifClicked);
    }

    function test_newer_version_clears_action() {
        var t = setUp({ platform: "windows" });
        t.u.prepared(["C:\\a.exe"], { version: "1" });
        verify(!!t.u.onNotifClicked);
        t.u.checkFinished({ upToDate: false, versionDesc: "v2" });
        verify(t.u.onNotifClicked === null);
        t.u.error("download failed", 5);
        verify(t.u.onNotifClicked === null, "still cleared after the download fails");
    }

    function test_action_reload() {
        var t = setUp();
        t.u.prepared(["/t/server.js", "/t/velmora.asar"], { version: "1" });
        t.u.onNotifClicked();
        verify(t.h.splash.visible);
        compare(t.h.pulse.starts, 1);
        compare(t.h.web.reloads, 1);
        compare(t.h.server.calls, ["terminate:true"], "fastReload set before the terminate");
        compare(t.h.quitCalls, 0);
    }

    function test_action_restart_osx() {
        var t = setUp({ platform: "osx" });
        t.u.prepared(["/tmp/v.dmg"], { version: "1" });
        t.u.clearCalls();
        t.h.quitProbe = function () { return t.u.calls.length; };
        t.u.onNotifClicked();
        compare(t.u.calls, [["executeCmd", "/bin/sh", ["-c", "sleep 5; open -n /Applications/Velmora.app"], true]]);
        compare(t.h.quitNotes, [1], "quit after the detached command");
    }

    function test_action_installer_windows() {
        var t = setUp({ platform: "windows" });
        fixtures.clearOpenedUrls();
        t.u.prepared(["C:\\Users\\A B\\AppData\\Local\\Temp\\velmora-4.5.exe"], { version: "1" });
        compare(fixtures.openedUrls.length, 0, "nothing opens before the click");
        t.h.quitProbe = function () { return fixtures.openedUrls.length; };
        t.u.onNotifClicked();
        compare(fixtures.openedUrls, ["file:///C:/Users/A B/AppData/Local/Temp/velmora-4.5.exe"]);
        compare(t.h.quitNotes, [1]);
    }

    function test_action_launch_linux() {
        var t = setUp({ platform: "linux" });
        var path = nastyDir + "/Velmora $(id).appimage";
        t.u.prepared([path], { version: "1" });
        t.u.clearCalls();
        t.h.quitProbe = function () { return t.u.calls.length; };
        t.u.onNotifClicked();
        compare(t.u.calls.length, 1);
        var call = t.u.calls[0];
        compare(call[1], "/bin/sh");
        compare(call[2][0], "-c");
        compare(call[2].slice(2), ["sh", "Velmora $(id).appimage"]);
        verify(call[2][1].indexOf("$(id)") === -1);
        compare(call[3], true, "detached");
        compare(t.h.quitNotes, [1]);
    }

    // ---- the real shell ------------------------------------------------------

    // The Linux preparation and launch run for real under /bin/sh with a file
    // whose name would run commands if it were ever spliced into the text.
    function test_linux_scripts_real_shell() {
        var work = fixtures.newTempDir();
        var home = fixtures.newTempDir();
        verify(work !== "" && home !== "");
        var srcDir = work + "/it's \"dl\" $(touch pwned-dir)";
        verify(fixtures.makeDir(srcDir));
        var name = "Velmora 4.5 it's \"q\" $(touch pwned) `touch pwned2`; touch pwned3 &.appimage";
        var path = srcDir + "/" + name;
        verify(fixtures.writeFile(path, "#!/bin/sh\nprintf 'ran %s' \"$0\" > \"$HOME/launched\"\n", false));

        var t = setUp({ platform: "linux" });
        t.u.runCommands = true;
        t.u.commandEnvironment = { HOME: home };
        t.u.commandWorkingDirectory = work;
        t.u.prepared([path], { version: "4.5" });

        compare(t.h.transport.named("autoupdater-error").length, 0);
        compare(t.h.transport.named("autoupdater-show-notif").length, 1);
        verify(!fixtures.exists(path), "moved away");
        verify(fixtures.isExecutable(home + "/" + name), "in HOME and executable");

        t.u.onNotifClicked();
        compare(fixtures.readFile(home + "/launched"), "ran " + home + "/" + name);
        compare(t.h.quitCalls, 1);

        compare(fixtures.entries(home).sort(), ["launched", name].sort(), "nothing else appeared in HOME");
        compare(fixtures.entries(work), ["it's \"dl\" $(touch pwned-dir)"], "nothing ran in the working directory");
        compare(fixtures.entries(srcDir), []);
    }

    // The macOS preparation under /bin/sh with every tool it calls replaced by
    // a recorder on PATH: the argument vectors, the chain and the exit status.
    function test_macos_script_real_shell_data() {
        return [
            { tag: "all steps succeed", fail: "", ok: true,
              steps: ["date", "attach", "cp", "rm", "mv", "xattr", "detach"] },
            { tag: "copy fails: chain stops, detach runs, detach decides", fail: "cp", ok: true,
              steps: ["date", "attach", "cp", "detach"] },
            { tag: "attach fails", fail: "hdiutil-attach", ok: true, steps: ["date", "attach", "detach"] },
            { tag: "detach fails", fail: "hdiutil-detach", ok: false,
              steps: ["date", "attach", "cp", "rm", "mv", "xattr", "detach"] },
        ];
    }

    function test_macos_script_real_shell(data) {
        var bin = fixtures.newTempDir();
        var work = fixtures.newTempDir();
        var log = bin + "/calls.log";
        // Each recorder uses shell built-ins only (PATH holds nothing else).
        function recorder(tool) {
            return "#!/bin/sh\n"
                    + "{ printf '%s' '" + tool + "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; printf '\\n'; } >> '" + log + "'\n"
                    + (tool === "date" ? "printf '1700000000\\n'\n" : "")
                    + "case \"" + tool + "-$1\" in \"" + data.fail + "\"|\"" + data.fail + "-\"*) exit 3;; esac\n"
                    + "exit 0\n";
        }
        var tools = ["date", "hdiutil", "cp", "rm", "mv", "xattr"];
        for (var i = 0; i < tools.length; ++i)
            verify(fixtures.writeFile(bin + "/" + tools[i], recorder(tools[i]), true));

        var dmg = work + "/Velmora it's \"4.5\" $(touch pwned).dmg";
        var version = "4.5 \"x\" $(touch pwned) `touch pwned2`";
        var t = setUp({ platform: "osx" });
        t.u.runCommands = true;
        t.u.commandEnvironment = { PATH: bin };
        t.u.commandWorkingDirectory = work;
        t.u.prepared([dmg], { version: version });

        var mnt = "/Volumes/Velmora " + version;
        var expected = {
            date: "date|+%s",
            attach: "hdiutil|attach|-nobrowse|-noautoopen|" + dmg,
            cp: "cp|-R|" + mnt + "/*.app|/Applications/1700000000.app",
            rm: "rm|-rf|/Applications/Velmora.app",
            mv: "mv|/Applications/1700000000.app|/Applications/Velmora.app",
            xattr: "xattr|-d|com.apple.quarantine|/Applications/Velmora.app",
            detach: "hdiutil|detach|" + mnt,
        };
        var lines = fixtures.readFile(log).split("\n").filter(function (l) { return l !== ""; });
        compare(lines, data.steps.map(function (s) { return expected[s]; }));
        compare(t.h.transport.named("autoupdater-show-notif").length, data.ok ? 1 : 0);
        compare(t.h.transport.named("autoupdater-error").length, data.ok ? 0 : 1);
        compare(fixtures.entries(work), [], "nothing ran in the working directory");
    }
}
