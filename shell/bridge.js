// The page bridge, injected at document start into the top frame of pages
// served from velmora://localhost/ only. It gives the page:
//
//   window.__VELMORA__.invoke(command: string, args?: object) -> Promise<any>
//       Calls a native command with a JSON-serialisable argument object
//       (default {}). Resolves with the command's JSON result (null for
//       commands without one); rejects with the error text (a string).
//       Shell commands are named "plugin:<module>|<command>", e.g.
//       "plugin:window|title"; they are checked against the page's grant.
//   window.__VELMORA__.listen(event: string, handler: (e) => void) -> Promise<number>
//       Registers `handler` for the event (through "plugin:event|listen") and
//       resolves with the listener id. The handler receives
//       { event: string, id: number, payload: any }.
//   window.__VELMORA__.unlisten(event: string, id: number) -> Promise<null>
//       Removes that listener (through "plugin:event|unlisten").
//
// Events sent from the native side (model-status, generation-token, ...) and
// through "plugin:event|emit" reach every handler registered for their name.
(() => {
  'use strict';
  if (window.__VELMORA__) return;
  // The per-run key never enters an object or a call that page scripts can
  // reach: it lives in this closure, in the head of every message, and the
  // message is joined as a string after the page's arguments were
  // serialised (which may run the page's toJSON methods and getters). The
  // built-ins used here are taken now, before any page script runs.
  const HEAD = '{"key":"@VELMORA_BRIDGE_KEY@","cmd":';
  const channel = window.webkit.messageHandlers.velmora;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = ArrayBuffer;
  const PromiseType = Promise;

  function invoke(cmd, args) {
    return new PromiseType((resolve, reject) => {
      let message;
      try {
        const name = stringify(toText(cmd));
        const raw = args instanceof ArrayBufferType || isView(args);
        const text = raw || args === undefined ? undefined : stringify(args);
        message = HEAD + name + (raw ? ',"raw":true' : ',"raw":false') + ',"args":' +
            (text === undefined ? '{}' : text) + '}';
      } catch (e) {
        reject(toText(e && e.message ? e.message : e));
        return;
      }
      post(message).then(
          (text) => {
            let envelope;
            try {
              envelope = parse(text);
            } catch (e) {
              reject('invalid reply: ' + toText(e && e.message ? e.message : e));
              return;
            }
            if (envelope.ok) resolve(envelope.value);
            else reject(envelope.error);
          },
          (e) => reject(toText(e && e.message ? e.message : e)));
    });
  }

  const listeners = new Map();  // id -> { event, handler }
  let nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    const id = nextId++;
    listeners.set(id, {event: String(event), handler});
    return invoke('plugin:event|listen', {event: String(event), target: {kind: 'Any'}, handler: id})
        .then(() => id, (e) => {
          listeners.delete(id);
          throw e;
        });
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('plugin:event|unlisten', {event: String(event), eventId: id});
  }

  function dispatch(event, payloadText) {
    const payload = parse(payloadText);
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try {
        l.handler({event, id, payload});
      } catch (e) {
        console.error(e);
      }
    }
  }

  const api = Object.freeze({invoke, listen, unlisten});
  Object.defineProperty(window, '__VELMORA__', {value: api, writable: false, configurable: false});
  Object.defineProperty(
      window, '__VELMORA_DISPATCH__', {value: dispatch, writable: false, configurable: false});
})();
