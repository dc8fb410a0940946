// The page API: one global object, `corvantis`, injected before the page's
// own script runs. Calls travel to the launcher as script messages; events
// come back through __corvantisEvent.
(() => {
  'use strict';
  if (window.corvantis) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.corvantis;

  // Sends one call; settles with the reply's value or rejects with its error text.
  function post(message) {
    if (!port) return Promise.reject('the launcher is not reachable');
    return port.postMessage(message).then(
      (text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      },
      (error) => {
        throw error && error.message !== undefined ? error.message : String(error);
      });
  }

  const listeners = new Map();

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    const entry = (e) => handler(e);
    set.add(entry);
    return () => set.delete(entry);
  }

  Object.defineProperty(window, '__corvantisEvent', {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of Array.from(set)) {
        try {
          entry({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
    enumerable: false,
    writable: false,
    configurable: false,
  });

  const call = (op, args) => post({ window: op, args: args || {} });

  const api = Object.freeze({
    invoke: (name, args) => post({ invoke: String(name), args: args || {} }),
    listen,
    window: Object.freeze({
      minimize: () => call('minimize'),
      close: () => call('close'),
      startDragging: () => call('start_dragging'),
      toggleMaximize: () => call('toggle_maximize'),
      maximize: () => call('maximize'),
      unminimize: () => call('unminimize'),
      hide: () => call('hide'),
      show: () => call('show'),
      setSize: (width, height) => call('set_size', { width, height }),
      setTitle: (title) => call('set_title', { title }),
      setDecorations: (on) => call('set_decorations', { on }),
      create: (label) => call('create', { label }),
    }),
  });
  Object.defineProperty(window, 'corvantis', {
    value: api,
    enumerable: true,
    writable: false,
    configurable: false,
  });

  // Drag regions: a primary-button press made directly on an element marked
  // data-drag-region moves the window; a double click toggles maximise.
  // Buttons, links and fields never start a drag.
  const clickable = 'button, a, input, select, textarea, label, [contenteditable]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    if (target.closest(clickable)) return;
    e.preventDefault();
    call(e.detail === 2 ? 'toggle_maximize' : 'start_dragging').catch(() => {});
  }, true);
})();
