// The page's road to the back end: commands with their replies, and events.
// Calls and replies travel as JSON text, read here, so the page sees every
// reply with its keys in the back end's order; a failed command comes back as
// the JSON of its rejection: the error record {code, message} or the plain
// refusal text, exactly as the back end made it.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bfx;
  const listeners = new Map();

  function rejection(reason) {
    const text = reason instanceof Error ? reason.message : String(reason);
    try {
      return JSON.parse(text);
    } catch (_) {
      return text;
    }
  }

  function invoke(command, args) {
    if (!channel) return Promise.reject("the back end cannot be reached");
    return channel.postMessage(JSON.stringify({ command, args: args || {} })).then(
      (value) => (typeof value === "string" ? JSON.parse(value) : null),
      (reason) => { throw rejection(reason); });
  }

  function listen(name, callback) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    return () => listeners.get(name).delete(callback);
  }

  Object.defineProperty(window, "bfx", {
    value: Object.freeze({ invoke, listen, window: window.__bfxWindow || "" }),
    writable: false,
  });
  // Called by the back end for every event it sends to this view.
  window.__bfxEvent = (name, payload) => {
    for (const callback of listeners.get(name) || []) {
      try {
        callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
})();
