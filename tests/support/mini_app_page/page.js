// The loopback mini app: shows its launch object and what each capability request got.
(function () {
  const log = document.getElementById('log');
  function show(line) { log.textContent += line + '\n'; }
  window.addEventListener('tamrix:ready', function (event) {
    document.getElementById('launch').textContent = 'launch: ' + JSON.stringify(event.detail);
  });
  function ask(scope, payload) {
    window.tmx.requestCapability(scope, payload).then(
      function (data) { show(scope + ' -> ' + JSON.stringify(data)); },
      function (error) { show(scope + ' !! ' + error.message); });
  }
  document.getElementById('profile').onclick = function () { ask('profile:read'); };
  document.getElementById('denied').onclick = function () { ask('notifications:send', { text: 'hi' }); };
  document.getElementById('persona').onclick = function () { ask('voice:persona:set', { persona_id: 'robot' }); };
  document.getElementById('close').onclick = function () { window.Tamrix.postMessage({ method: 'close' }); };
})();
