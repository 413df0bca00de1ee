#include "framework/gtk/ipc_script.h"

#include <nlohmann/json.hpp>

namespace fw {

namespace {
// window.__ORVO_IPC__.invoke(command, payload, {headers}) → Promise of the JSON value or
// an ArrayBuffer; rejects with the error text. listen(event, handler) → unlisten.
constexpr char kScript[] = R"JS(
(function () {
  if (window.__ORVO_IPC__) return;
  const KEY = __KEY__;
  const listeners = new Map();
  function invoke(command, payload, options) {
    const headers = Object.assign({}, (options && options.headers) || {});
    let body;
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
      body = payload;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = JSON.stringify(payload === undefined ? {} : payload);
      headers['Content-Type'] = 'application/json';
    }
    headers['Orvo-Invoke-Key'] = KEY;
    return fetch('ipc://localhost/' + encodeURIComponent(command), { method: 'POST', body, headers })
      .then(async (response) => {
        const type = response.headers.get('Content-Type') || '';
        if (response.ok) {
          return type.startsWith('application/octet-stream') ? response.arrayBuffer() : response.json();
        }
        const text = await response.text();
        let message = text;
        try { message = JSON.parse(text); } catch (_) {}
        throw message;
      });
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }
  function dispatch(event, payload) {
    for (const handler of listeners.get(event) || []) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, '__ORVO_IPC__', {
    value: Object.freeze({ invoke, listen, dispatch }),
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
