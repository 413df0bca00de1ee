// The page's client of the shell: commands, events, the network bridge and file saving.
// Every failure is a rejected promise whose reason is the error text (a string).

const encoder = new TextEncoder();

function bridge() {
  const ipc = window.__ORVO_IPC__;
  if (!ipc || typeof ipc.invoke !== "function") {
    throw "shell bridge missing: window.__ORVO_IPC__ is not defined";
  }
  return ipc;
}

// True when the page runs inside the shell.
export function available() {
  const ipc = window.__ORVO_IPC__;
  return !!ipc && typeof ipc.invoke === "function";
}

// The text of a rejection reason: the bridge rejects with strings, anything else is described.
export function errorText(reason) {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

// Calls a command. `payload` is an object of named arguments or raw bytes; `headers` an
// object of request headers. Resolves with the JSON value or an ArrayBuffer.
export async function invoke(command, payload = {}, headers = undefined) {
  const ipc = bridge();
  const options = headers ? { headers } : {};
  try {
    return await ipc.invoke(command, payload, options);
  } catch (reason) {
    throw errorText(reason);
  }
}

// Subscribes to an event of the shell; returns the unlisten function.
export function listen(event, handler) {
  return bridge().listen(event, handler);
}

// Bytes of a body given as text, ArrayBuffer, typed array, array of numbers or nothing.
export function toBytes(body) {
  if (body === undefined || body === null) return new Uint8Array(0);
  if (typeof body === "string") return encoder.encode(body);
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (Array.isArray(body)) return Uint8Array.from(body);
  throw "body must be text, bytes or an array of byte values";
}

// Header values travel as HTTP header values: characters outside tab and 0x20-0x7E are
// percent-encoded so that the value stays usable (the shell decodes names and header lists).
function headerSafe(text) {
  return String(text).replace(/[^\t\x20-\x7e]/gu, (c) => encodeURIComponent(c));
}

// Header pairs [[name, value], ...] from an object, an array of pairs or nothing.
export function headerPairs(headers) {
  if (headers === undefined || headers === null) return [];
  if (Array.isArray(headers)) {
    return headers.map((pair) => {
      if (!Array.isArray(pair) || pair.length !== 2) throw "headers must be [name, value] pairs";
      return [String(pair[0]), String(pair[1])];
    });
  }
  if (typeof headers === "object") return Object.entries(headers).map(([n, v]) => [n, String(v)]);
  throw "headers must be an object or a list of [name, value] pairs";
}

// Decodes the reply frame of "net_fetch": 4 bytes big-endian length of META, META (JSON with
// "headers" and "status"), then the body.
export function decodeNetFetchReply(buffer) {
  const bytes = toBytes(buffer);
  if (bytes.length < 4) throw `bad reply frame: ${bytes.length} bytes, need at least 4`;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const n = view.getUint32(0, false);
  if (4 + n > bytes.length) {
    throw `bad reply frame: META of ${n} bytes announced, ${bytes.length - 4} present`;
  }
  let meta;
  try {
    meta = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(4, 4 + n)));
  } catch (e) {
    throw `bad reply frame: META is not JSON (${errorText(e)})`;
  }
  if (!meta || typeof meta.status !== "number" || !Array.isArray(meta.headers)) {
    throw "bad reply frame: META lacks status or headers";
  }
  return { status: meta.status, headers: headerPairs(meta.headers), body: bytes.slice(4 + n) };
}

function commandNotFound(text, name) {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`command\\s+${escaped}\\s+not\\s+found`, "i").test(text);
}

// The HTTP plug-in answers either with the same frame or with {status, headers, body}.
function pluginReply(value) {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return decodeNetFetchReply(value);
  if (value && typeof value === "object" && typeof value.status === "number") {
    return { status: value.status, headers: headerPairs(value.headers), body: toBytes(value.body) };
  }
  throw `unexpected reply of the HTTP plug-in: ${errorText(value)}`;
}

// Performs one HTTP request through the shell's network bridge. Resolves with
// {status, headers: [[name, value], ...], body: Uint8Array, via}. When the shell has no
// "net_fetch" command, the request goes through the HTTP plug-in instead.
export async function netFetch(url, { method = "GET", headers = undefined, body = undefined } = {}) {
  const pairs = headerPairs(headers);
  const bytes = toBytes(body);
  const requestHeaders = {
    "x-orvo-url": headerSafe(url),
    "x-orvo-method": headerSafe(method),
    "x-orvo-headers": encodeURIComponent(JSON.stringify(pairs)),
    "x-orvo-len": String(bytes.length),
  };
  let reply;
  try {
    reply = await invoke("net_fetch", bytes, requestHeaders);
  } catch (text) {
    if (!commandNotFound(text, "net_fetch")) throw text;
    let value;
    try {
      value = await invoke("plugin:http|fetch", {
        url,
        method,
        headers: pairs,
        body: bytes.length ? Array.from(bytes) : null,
      });
    } catch (pluginError) {
      throw `net_fetch is not available (${text}); the HTTP plug-in failed: ${pluginError}`;
    }
    return { ...pluginReply(value), via: "plugin:http|fetch" };
  }
  return { ...decodeNetFetchReply(reply), via: "net_fetch" };
}

// Saves bytes (or text) as a file through the shell; resolves with the written file's path.
// Modes: "download" (Downloads, then opened), "preview" (previews folder, opened),
// "selftest" (previews folder, nothing opened).
export async function saveFile(name, mode, content) {
  return invoke("save_file", toBytes(content), {
    "x-file-name": encodeURIComponent(name),
    "x-file-mode": headerSafe(mode),
  });
}
