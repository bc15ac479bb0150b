// Injected into the reference web UI by the benchmark's server. Tells the
// harness how far the page got, and in the paused case drives the page's own
// controls: play the clip, wait for it to run, pause. Leaves no timer behind,
// so that the idle figures see only the page and the program.
(function () {
    'use strict';
    var me = document.currentScript;
    var mode = me.getAttribute('data-mode');
    var clip = me.getAttribute('data-clip');
    var run = me.getAttribute('data-run');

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

    window.addEventListener('load', function () {
        // Outside the shell nothing will ever connect: stop here.
        if (typeof qt === 'undefined' || !qt.webChannelTransport) { report('loaded'); return; }
        when(function () { return $('conn').className.indexOf('on') !== -1; }, function () {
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
