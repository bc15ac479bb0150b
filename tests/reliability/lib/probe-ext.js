// Page-side extension of the probe: keeps a CSS animation running (so a grab
// of the window shows whether frames are still being drawn) and floods the
// shell with numbered events on request. It reaches the shell's transport by
// wrapping the web channel client before the probe uses it.
(function () {
  'use strict';
  var page = 'ext-' + Math.random().toString(36).slice(2);
  var transport = null;
  var Original = window.QWebChannel;
  window.QWebChannel = function (t, cb) {
    return new Original(t, function (channel) {
      transport = channel.objects.transport;
      cb(channel);
    });
  };

  function report(msg) {
    msg.page = page;
    fetch('/report', { method: 'POST', body: JSON.stringify(msg), headers: { 'Content-Type': 'application/json' } })
      .catch(function () {});
  }

  // Floods `total` events at `rate` per second in 10 ms batches. Event i is
  // a player command that appends "http://flood.invalid/(from + i)" to the
  // playlist, so the playlist afterwards shows whether each one arrived, once
  // and in order.
  function flood(cmd) {
    var sent = 0;
    var from = cmd.from || 0;
    var perTick = Math.max(1, Math.round(cmd.rate / 100));
    var started = performance.now();
    var timer = setInterval(function () {
      var due = Math.min(cmd.total, Math.round((performance.now() - started) * cmd.rate / 1000));
      if (due - sent > perTick * 4) due = sent + perTick * 4; // no burst after a stall of the page
      while (sent < due) {
        transport.onEvent('mpv-command', ['loadfile', 'http://flood.invalid/' + (from + sent), 'append']);
        sent++;
      }
      if (sent >= cmd.total) {
        clearInterval(timer);
        report({ type: 'flood-done', sent: sent, ms: performance.now() - started });
      }
    }, 10);
  }

  var source = new EventSource('/commands?page=' + page);
  source.onmessage = function (m) {
    var cmd = JSON.parse(m.data);
    if (cmd.op === 'flood' && transport) {
      report({ type: 'ack', id: cmd.id });
      flood(cmd);
    } else {
      report({ type: 'ack', id: cmd.id, error: transport ? 'unknown op' : 'not connected' });
    }
  };

  document.addEventListener('DOMContentLoaded', function () {
    var style = document.createElement('style');
    style.textContent = '@keyframes relspin { from { transform: translateX(0) rotate(0deg); background: #e33; }' +
      ' to { transform: translateX(600px) rotate(360deg); background: #3e3; } }' +
      '#relbox { position: absolute; left: 50px; top: 200px; width: 120px; height: 120px;' +
      ' animation: relspin 1.7s linear infinite alternate; }';
    document.head.appendChild(style);
    var box = document.createElement('div');
    box.id = 'relbox';
    document.body.appendChild(box);
  });
  source.onopen = function () { report({ type: 'ext-ready' }); };
})();
