#include "framework/gtk/ipc_script.h"

#include <nlohmann/json.hpp>

namespace fw {

namespace {
// window.__ORVO_IPC__.invoke(command, payload, {headers}) → Promise of the JSON value or
// an ArrayBuffer; rejects with the error text. When the web process has the program's
// extension, its block function (taken off the window here, so that only this client
// holds it) receives large raw replies as ArrayBuffers over shared memory; the reply over
// the IPC scheme then only names the block. listen(event, handler) → unlisten;
// emit(event, payload) and emitTo(target, event, payload) → Promise.
constexpr char kScript[] = R"JS(
(function () {
  if (window.__ORVO_IPC__) return;
  const KEY = __KEY__;
  const takeBlock = typeof window.__ORVO_BLOCK__ === 'function' ? window.__ORVO_BLOCK__ : null;
  delete window.__ORVO_BLOCK__;
  const listeners = new Map();
  // The reply of one call: the JSON value, the bytes, or the block it names; a refusal
  // rejects with its text (the JSON string when it is one).
  function settle(response) {
    const type = response.headers.get('Content-Type') || '';
    if (response.ok) {
      if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
      if (takeBlock && type.startsWith('application/x-orvo-block')) return response.json().then((r) => takeBlock(r.id));
      return response.json();
    }
    return response.text().then((text) => {
      let message = text;
      try { message = JSON.parse(text); } catch (_) {}
      throw message;
    });
  }
  function invoke(command, payload, options) {
    const extra = options && options.headers;
    const headers = extra ? Object.assign({}, extra) : {};
    let body;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      body = payload;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = payload === undefined ? '{}' : JSON.stringify(payload);
      headers['Content-Type'] = 'application/json';
    }
    headers['Orvo-Invoke-Key'] = KEY;
    if (takeBlock) headers['Orvo-Block'] = '1';
    return fetch('ipc://localhost/' + encodeURIComponent(command), { method: 'POST', body, headers }).then(settle);
  }
  // Listeners are registered with the native side (plugin:event|listen), which sends an
  // event only to pages that listen to it; handlers are kept here by event name.
  const pending = new Set();
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    let removed = false;
    const registered = invoke('plugin:event|listen', { event }).catch(() => null);
    pending.add(registered);
    registered.finally(() => pending.delete(registered));
    return () => {
      if (removed) return;
      removed = true;
      listeners.get(event).delete(handler);
      registered.then((id) => id !== null && invoke('plugin:event|unlisten', { event, id }).catch(() => {}));
    };
  }
  // Sends an event to every listener (emit) or to those of one window (emit_to), once the
  // page's own listeners are registered.
  function emit(event, payload) {
    return Promise.all([...pending]).then(() => invoke('plugin:event|emit', { event, payload }));
  }
  function emitTo(target, event, payload) {
    return Promise.all([...pending]).then(() => invoke('plugin:event|emit_to', { target, event, payload }));
  }
  // Runs the handlers of one event; settles when they (and the promises they return) have.
  function dispatch(event, payload) {
    const results = [];
    for (const handler of listeners.get(event) || []) {
      try { results.push(handler(payload)); } catch (e) { console.error(e); }
    }
    return Promise.allSettled(results).then(() => null);
  }
  Object.defineProperty(window, '__ORVO_IPC__', {
    value: Object.freeze({ invoke, listen, emit, emitTo, dispatch }),
    writable: false, configurable: false,
  });
})();
)JS";
}  // namespace

std::string ipc_init_script(const std::string& invoke_key) {
  std::string script = kScript;
  script.replace(script.find("__KEY__"), 7, nlohmann::json(invoke_key).dump());
  return script;
}

}  // namespace fw
