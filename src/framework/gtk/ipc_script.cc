/*
 * Builds the page's IPC client script from a fixed JavaScript template by replacing its
 * placeholder words with the launch's invoke key and the application's page names. The script
 * installs one frozen, non-writable window object. That object sends each call as a POST to the
 * ipc scheme, carrying the key header and, when the web process offered a block function, the
 * block header. It reads each reply as JSON, raw bytes or a named block. It keeps event handlers
 * per event name here and registers each listener with the native event plug-in. ipc_init_script
 * calls put once for each placeholder, and the returned text is the whole script.
 */
#include "framework/gtk/ipc_script.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

namespace {
// window.IPC_OBJECT.invoke(command, payload, {headers}) → Promise of the JSON value or
// an ArrayBuffer; rejects with the error text. When the web process has the program's
// extension, its block function (taken off the window here, so that only this client
// holds it) receives large raw replies as ArrayBuffers over shared memory; the reply over
// the IPC scheme then only names the block. listen(event, handler) → unlisten;
// emit(event, payload) and emitTo(target, event, payload) → Promise.
constexpr char kScript[] = R"JS(
(function () {
  if (window.IPC_OBJECT) return;
  const KEY = __KEY__;
  const takeBlock = typeof window.BLOCK_FUNCTION === 'function' ? window.BLOCK_FUNCTION : null;
  delete window.BLOCK_FUNCTION;
  const listeners = new Map();
  // The reply of one call: the JSON value, the bytes, or the block it names; a refusal
  // rejects with its text (the JSON string when it is one).
  function settle(response) {
    const type = response.headers.get('Content-Type') || '';
    if (response.ok) {
      if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
      if (takeBlock && type.startsWith('BLOCK_REPLY_TYPE')) return response.json().then((r) => takeBlock(r.id));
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
    headers['INVOKE_KEY_HEADER'] = KEY;
    if (takeBlock) headers['BLOCK_HEADER'] = '1';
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
  Object.defineProperty(window, 'IPC_OBJECT', {
    value: Object.freeze({ invoke, listen, emit, emitTo, dispatch }),
    writable: false, configurable: false,
  });
})();
)JS";

// Puts `value` in the place of every `word` in `script`.
void put(std::string& script, std::string_view word, std::string_view value) {
  // The next search starts just past the inserted value, so a value that itself contains `word` is
  // not replaced again and the loop cannot run forever; for example, "IPC_OBJECT" replaced by
  // "my_IPC_OBJECT" stops after one replacement at that spot.
  for (auto at = script.find(word); at != std::string::npos; at = script.find(word, at + value.size()))
    script.replace(at, word.size(), value);
}

}  // namespace

// Every occurrence of each placeholder is replaced, and the template uses some of them more than
// once (BLOCK_FUNCTION three times), so put has to replace all of them, not just the first.
std::string ipc_init_script(const std::string& invoke_key, const PageNames& names) {
  std::string script = kScript;
  // Dumping the key as a JSON value yields a quoted, escaped string literal, which is also valid
  // JavaScript; a key abc becomes "abc" with its quotes, so KEY is a string constant even if the
  // key holds quotes or backslashes.
  put(script, "__KEY__", nlohmann::json(invoke_key).dump());
  // The page names go in raw. IPC_OBJECT and BLOCK_FUNCTION become property names after "window.".
  // The content type and the two header names land inside single-quoted strings, so each name must
  // fit its place as it stands.
  put(script, "IPC_OBJECT", names.ipc_object);
  put(script, "BLOCK_FUNCTION", names.block_function);
  put(script, "BLOCK_REPLY_TYPE", names.block_reply_type);
  put(script, "INVOKE_KEY_HEADER", names.invoke_key_header);
  put(script, "BLOCK_HEADER", names.block_header);
  return script;
}

}  // namespace fw
