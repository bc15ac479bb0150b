// Injected into the reference web UI by the benchmark's server. Tells the
// harness how far the page got, and in the paused case drives the page's own
// controls: play the clip, wait for it to run, pause. Leaves no timer behind,
// so that the idle figures see only the page and the program. In the
// "propdelay" mode it asks for full screen after a quiet spell and reports how
// long the isFullscreen property took to reach the page ("delay-quiet=MS"),
// then switches back two seconds later ("delay-recent=MS"), and whether the
// page already read the new value when the win-visibility-changed event came
// ("event-fresh=1" or 0).
(function () {
    'use strict';
    var me = document.currentScript;
    var mode = me.getAttribute('data-mode');
    var clip = me.getAttribute('data-clip');
    var run = me.getAttribute('data-run');
    var quiet = Number(me.getAttribute('data-quiet') || 0);
    var transport = null;

    // The page's own transport, caught as app.js connects.
    if (typeof QWebChannel === 'function') {
        var Original = QWebChannel;
        window.QWebChannel = function (t, done) {
            return new Original(t, function (channel) {
                transport = channel.objects.transport;
                done(channel);
            });
        };
    }

    function report(state) {
        var x = new XMLHttpRequest();
        x.open('GET', '/bench-report?run=' + encodeURIComponent(run) + '&state=' + encodeURIComponent(state));
        x.send();
    }
    function $(id) { return document.getElementById(id); }
    function when(cond, then) {
        var t = setInterval(function () {
            if (cond()) { clearInterval(t); then(); }
        }, 100);
    }

    function fullscreen(on, then) {
        var start = performance.now();
        var fresh = null;
        function onEvent(ev, args) {
            if (ev === 'win-visibility-changed' && args && args.isFullscreen === on && fresh === null)
                fresh = transport.isFullscreen === on;
        }
        function onChange() {
            if (transport.isFullscreen !== on) return;
            transport.isFullscreenChanged.disconnect(onChange);
            transport.event.disconnect(onEvent);
            then(performance.now() - start, fresh);
        }
        transport.isFullscreenChanged.connect(onChange);
        transport.event.connect(onEvent);
        transport.onEvent('win-set-visibility', { fullscreen: on });
    }
    function delays() {
        fullscreen(true, function (ms, fresh) {
            report('delay-quiet=' + ms.toFixed(1));
            report('event-fresh=' + (fresh ? 1 : 0));
            setTimeout(function () {
                fullscreen(false, function (ms2) {
                    report('delay-recent=' + ms2.toFixed(1));
                    report('loaded');
                });
            }, 2000);
        });
    }

    window.addEventListener('load', function () {
        // Outside the shell nothing will ever connect: stop here.
        if (typeof qt === 'undefined' || !qt.webChannelTransport) { report('loaded'); return; }
        when(function () { return $('conn').className.indexOf('on') !== -1; }, function () {
            if (mode === 'propdelay') { setTimeout(delays, quiet); return; }
            if (mode !== 'paused') { report('loaded'); return; }
            $('url').value = clip;
            $('btn-play-url').click();
            when(function () { return $('time-pos').textContent !== '0:00'; }, function () {
                $('btn-pause').click();
                when(function () { return $('btn-pause').textContent === 'Play'; }, function () {
                    report('paused');
                });
            });
        });
    });
})();
