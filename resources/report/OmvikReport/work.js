// The printable report: asks for the job and the record, lays the page out in
// one synchronous pass, then asks to be printed.
(function () {
  'use strict';
  var T = window.reportTexts;

  // Channel types (chtype.js): every type code as Sorel shows it.
  var chType = window.reportChTypes.fromCode;
  function valueText(t, raw) { return t.readingText(raw, true); }
  function pad(n, w) { var s = String(n); while (s.length < (w || 2)) s = '0' + s; return s; }
  // Unix seconds shown in the logger's zone: UTC plus the offset.
  function timeText(unix, offset) {
    var d = new Date((unix + offset) * 1000);
    return d.getUTCFullYear() + '/' + pad(d.getUTCMonth() + 1) + '/' + pad(d.getUTCDate()) + ' ' +
      pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds());
  }
  function intervalText(s) {
    if (s % 3600 === 0) return (s / 3600) + T.hours;
    if (s % 60 === 0) return (s / 60) + T.minutes;
    return s + T.seconds;
  }

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    if (attrs) for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  var SVGNS = 'http://www.w3.org/2000/svg';
  function svg(tag, attrs) {
    var e = document.createElementNS(SVGNS, tag);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    return e;
  }

  // One channel's readings: times, raw values, statistics.
  function readings(ch, t) {
    var list = [];
    (ch.blocks || []).forEach(function (b) {
      for (var i = 0; i < b.data.length; ++i) list.push({ time: b.first + i * b.interval, raw: b.data[i] });
    });
    var s = { list: list, count: list.length, interval: ch.blocks && ch.blocks.length ? ch.blocks[0].interval : 0,
              max: null, min: null, sum: 0, valid: 0 };
    // Only real readings count: no data, sensor errors and values beyond the
    // sensor's range are left out, as the CSV leaves them out.
    list.forEach(function (r) {
      if (!t.valid(r.raw)) return;
      var v = t.toInt(r.raw);
      if (s.max === null || v > s.max.v) s.max = { v: v, time: r.time, raw: r.raw };
      if (s.min === null || v < s.min.v) s.min = { v: v, time: r.time, raw: r.raw };
      s.sum += v; ++s.valid;
    });
    return s;
  }

  function summary(ch, t, st, offset) {
    var tbl = el('table', { 'class': 'summary' });
    function row(label, a, b) {
      var tr = el('tr');
      tr.appendChild(el('th', null, label));
      tr.appendChild(el('td', null, a));
      if (b !== undefined) tr.appendChild(el('td', null, b));
      tbl.appendChild(tr);
    }
    var first = st.list[0], last = st.list[st.list.length - 1];
    row(T.first, first ? timeText(first.time, offset) : '----', first ? valueText(t, first.raw) : '----');
    row(T.last, last ? timeText(last.time, offset) : '----', last ? valueText(t, last.raw) : '----');
    row(T.count, String(st.count));
    row(T.interval, st.interval ? intervalText(st.interval) : '----');
    row(T.highest, st.max ? valueText(t, st.max.raw) : '----', st.max ? timeText(st.max.time, offset) : '----');
    row(T.lowest, st.min ? valueText(t, st.min.raw) : '----', st.min ? timeText(st.min.time, offset) : '----');
    row(T.mean, st.valid ? t.intText(Math.round(st.sum / st.valid), true) : '----');
    // Limits are settings, not readings: shown as set.
    row(T.upper, ch.upperLimit === null || ch.upperLimit === undefined ? '----' : t.text(ch.upperLimit, true));
    row(T.lower, ch.lowerLimit === null || ch.lowerLimit === undefined ? '----' : t.text(ch.lowerLimit, true));
    return tbl;
  }

  // Per pixel column the lowest and highest reading, plus the limit lines.
  function chart(ch, t, st, offset) {
    var W = 680, H = 220, L = 60, R = 10, TOP = 10, B = 30, pw = W - L - R, ph = H - TOP - B;
    var root = svg('svg', { 'class': 'chart', width: W, height: H, viewBox: '0 0 ' + W + ' ' + H });
    root.appendChild(svg('rect', { x: L, y: TOP, width: pw, height: ph, fill: 'none', stroke: '#444' }));
    var lo = st.min ? st.min.v : 0, hi = st.max ? st.max.v : 1;
    var limits = [ch.upperLimit, ch.lowerLimit].filter(function (x) { return x !== null && x !== undefined && !t.noData(x); })
      .map(function (x) { return t.toInt(x); });
    limits.forEach(function (v) { lo = Math.min(lo, v); hi = Math.max(hi, v); });
    if (hi === lo) { hi += t.scale; lo -= t.scale; }
    var span = hi - lo; lo -= span * 0.05; hi += span * 0.05;
    function y(v) { return TOP + ph - (v - lo) / (hi - lo) * ph; }
    for (var g = 0; g <= 4; ++g) {
      var v = lo + (hi - lo) * g / 4;
      root.appendChild(svg('line', { x1: L, x2: L + pw, y1: y(v), y2: y(v), stroke: '#ddd' }));
      var lab = svg('text', { x: L - 4, y: y(v) + 4, 'text-anchor': 'end', 'font-size': 10 });
      lab.textContent = t.intText(Math.round(v), false);
      root.appendChild(lab);
    }
    var n = st.list.length;
    if (n > 0) {
      var cols = new Array(pw), t0 = st.list[0].time, t1 = st.list[n - 1].time, dt = Math.max(1, t1 - t0);
      st.list.forEach(function (r) {
        if (!t.valid(r.raw)) return;
        var c = Math.min(pw - 1, Math.floor((r.time - t0) / dt * (pw - 1)));
        var v = t.toInt(r.raw), e = cols[c];
        if (!e) cols[c] = { min: v, max: v }; else { if (v < e.min) e.min = v; if (v > e.max) e.max = v; }
      });
      var d = '', pen = false;
      for (var c = 0; c < pw; ++c) {
        var e = cols[c];
        if (!e) continue;
        var x = L + c + 0.5;
        d += (pen ? 'L' : 'M') + x + ' ' + y(e.max).toFixed(1) + 'L' + x + ' ' + y(e.min).toFixed(1);
        pen = true;
      }
      root.appendChild(svg('path', { d: d, fill: 'none', stroke: '#0050c0', 'stroke-width': 1 }));
      [[t0, 'start'], [t1, 'end']].forEach(function (p) {
        var tx = svg('text', { x: p[1] === 'start' ? L : L + pw, y: H - 10, 'text-anchor': p[1], 'font-size': 10 });
        tx.textContent = timeText(p[0], offset);
        root.appendChild(tx);
      });
    }
    limits.forEach(function (v) {
      root.appendChild(svg('line', { x1: L, x2: L + pw, y1: y(v), y2: y(v), stroke: '#d00000', 'stroke-dasharray': '4 2' }));
    });
    return root;
  }

  function layout(prms, record) {
    var root = document.getElementById('report');
    root.textContent = '';
    var offset = (record.timeDiff || 0) + (prms.daylightSaving && prms.daylightSaving.record === true ? 3600 : 0);
    root.appendChild(el('h1', null, prms.title || ''));
    var head = el('table', { 'class': 'head' });
    function hrow(k, v) { var tr = el('tr'); tr.appendChild(el('th', null, k)); tr.appendChild(el('td', null, v)); head.appendChild(tr); }
    hrow(T.author, prms.author || '');
    hrow(T.loggerName, record.loggerName || '');
    hrow(T.model, record.model || '');
    hrow(T.serial, record.serial || '');
    hrow(T.created, typeof prms.createdTime === 'number' ? timeText(prms.createdTime, offset) : '----');
    root.appendChild(head);
    for (var i = 0; i < 2; ++i) {
      var n = i + 1, wantTable = prms['reportCh' + n + 'Table'] === true, wantChart = prms['reportCh' + n + 'Chart'] === true;
      if (!wantTable && !wantChart) continue;
      var ch = (record.channels || [])[i];
      var sec = el('section', { 'class': 'channel' });
      sec.appendChild(el('h2', null, T.channel + n + (ch && ch.chName ? ' ' + ch.chName : '')));
      if (!ch) {
        sec.appendChild(el('p', { 'class': 'nodata' }, T.noData));
      } else {
        var t = chType(ch.blocks && ch.blocks.length ? ch.blocks[0].type : 0, prms.celsius);
        var st = readings(ch, t);
        if (wantTable) sec.appendChild(summary(ch, t, st, offset));
        if (wantChart) sec.appendChild(chart(ch, t, st, offset));
      }
      root.appendChild(sec);
    }
  }

  function fail(where, e) {
    var detail = { where: where, msg: (e && (e.message || e.msg)) || String(e) };
    if (window.app && app.notify) app.notify(['onError', detail], function () {}, function () {});
  }

  function start() {
    app.notify(['getPrms'], function (prms) {
      app.notify(['getRecord'], function (record) {
        try {
          layout(prms, record);
        } catch (e) {
          fail('layout', e);
          return;
        }
        window.reportLaidOut = true;
        app.notify(['onReadyPrinting'], function () {}, function (e) { fail('onReadyPrinting', e); });
      }, function (e) { fail('getRecord', e); });
    }, function (e) { fail('getPrms', e); });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start); else start();
})();
