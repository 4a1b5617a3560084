// The visible page while the report is made: progress, and the errors the work
// page reports.
(function () {
  'use strict';
  var texts = window.reportTexts;
  function show(text, isError) {
    var s = document.getElementById('status');
    s.textContent = '';
    var p = document.createElement('p');
    if (isError) p.className = 'error';
    p.textContent = text;
    s.appendChild(p);
  }
  window.addEventListener('qxwebview.onError', function (e) {
    var d = e.detail || {};
    var msg = (typeof d.msg === 'string') ? d.msg : (typeof d.message === 'string' ? d.message : JSON.stringify(d));
    show(texts.error + '\n' + msg, true);
    window.lastPageError = d;
  });
  document.addEventListener('DOMContentLoaded', function () { show(texts.progress, false); });
})();
