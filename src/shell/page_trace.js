// Test builds only, injected when a WebDriver session drives the window: a
// record of every command the page invokes and of every answer it gets, each
// with the view that shows at that moment, in window.__corvantisTrace.
// Entries read {call: NAME, view} and {answer: NAME, ok, view}.
(() => {
  'use strict';
  const handler = window.UserMessageHandler;
  if (!handler || window.__corvantisTrace) return;
  const trace = [];
  Object.defineProperty(window, '__corvantisTrace', { value: trace });

  const views = ['home', 'signin', 'emailask', 'settings', 'notice', 'article'];
  const view = () =>
    views.find((id) => {
      const e = document.getElementById(id);
      return e && !e.classList.contains('hide');
    }) || null;

  const send = handler.prototype.postMessage;
  handler.prototype.postMessage = function (message) {
    const reply = send.apply(this, arguments);
    const name = message && typeof message.invoke === 'string' ? message.invoke : null;
    if (name === null) return reply;
    trace.push({ call: name, view: view() });
    return reply.then((text) => {
      let ok = false;
      try {
        ok = Object.prototype.hasOwnProperty.call(JSON.parse(text), 'ok');
      } catch (e) {
        // not a reply of ours
      }
      trace.push({ answer: name, ok, view: view() });
      return text;
    });
  };
})();
