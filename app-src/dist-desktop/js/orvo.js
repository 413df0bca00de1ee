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

// Splits a reply frame: 4 bytes big-endian length of META, META (JSON with "headers" and
// "status"), then the body, a view of the reply's own buffer (not copied again).
function decodeFrame(buffer) {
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
  return { meta, body: bytes.subarray(4 + n) };
}

// Decodes the reply frame of "net_fetch".
export function decodeNetFetchReply(buffer) {
  const { meta, body } = decodeFrame(buffer);
  return { status: meta.status, headers: headerPairs(meta.headers), body };
}

function commandNotFound(text, name) {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`command\\s+${escaped}\\s+not\\s+found`, "i").test(text);
}

// ---- the HTTP plug-in ----

const HTTP = "plugin:http|";

// One piece of a body as the plug-in hands it over: the bytes, then 1 when the body is
// complete, 0 when more follows. Returns a view of the piece (no copy) and the flag.
function bodyPiece(buffer) {
  const view = toBytes(buffer);
  if (view.length < 1) throw "bad body piece from the HTTP plug-in: no end byte";
  return { bytes: view.subarray(0, view.length - 1), last: view[view.length - 1] === 1 };
}

// The response of httpFetch: status, statusText, url (after redirects), headers as
// [[name, value], ...] with `header(name)`, and the body, read once: as pieces (`chunks()`),
// whole (`bytes()`, `arrayBuffer()`, `text()`, `json()`), or dropped (`cancel()`).
export class HttpResponse {
  // `whole`: the complete body when it came with the head (the shell has freed the request).
  constructor(head, whole = null) {
    this.status = head.status;
    this.statusText = head.statusText;
    this.url = head.url;
    this.headers = headerPairs(head.headers);
    this.ok = head.status >= 200 && head.status < 300;
    this.rid = head.rid;
    this.bodyUsed = false;
    this.done = whole !== null;
    this.whole = whole;
  }

  header(name) {
    const lower = String(name).toLowerCase();
    const found = this.headers.find(([n]) => n === lower);
    return found ? found[1] : null;
  }

  // The body piece by piece, each a Uint8Array view of the shell's reply.
  async *chunks() {
    if (this.bodyUsed) throw "the body of this response was read already";
    this.bodyUsed = true;
    if (this.whole !== null) {
      if (this.whole.length) yield this.whole;
      this.whole = null;
    }
    while (!this.done) {
      const piece = bodyPiece(await invoke(`${HTTP}fetch_read_body`, { rid: this.rid }));
      this.done = piece.last;
      if (piece.bytes.length) yield piece.bytes;
    }
  }

  async bytes() {
    const pieces = [];
    let total = 0;
    for await (const piece of this.chunks()) {
      pieces.push(piece);
      total += piece.length;
    }
    if (pieces.length === 1) return pieces[0];
    const all = new Uint8Array(total);
    let at = 0;
    for (const piece of pieces) {
      all.set(piece, at);
      at += piece.length;
    }
    return all;
  }

  async arrayBuffer() {
    const b = await this.bytes();
    return b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? b.buffer : b.slice().buffer;
  }

  async text() {
    return new TextDecoder().decode(await this.bytes());
  }

  async json() {
    return JSON.parse(await this.text());
  }

  // Stops the transfer and frees it in the shell.
  async cancel() {
    this.whole = null;
    if (this.done) return;
    this.done = true;
    this.bodyUsed = true;
    await invoke(`${HTTP}fetch_cancel_body`, { rid: this.rid });
  }
}

// A request through the shell's HTTP plug-in, like fetch(): resolves with an HttpResponse
// once the final response head arrived (an HTTP error status too); rejects with the shell's
// error text. `init`: method, headers (object or pairs), body (text or bytes), signal
// (an AbortSignal: aborting cancels the request at any stage), connectTimeout (ms),
// maxRedirections, proxy. Only URLs inside the plug-in's scope are reached.
export async function httpFetch(url, init = {}) {
  const { method = "GET", headers, body, signal, connectTimeout, maxRedirections, proxy } = init;
  if (signal?.aborted) throw "the request was aborted";
  const args = { url: String(url), method, headers: headerPairs(headers) };
  if (connectTimeout !== undefined) args.connectTimeout = connectTimeout;
  if (maxRedirections !== undefined) args.maxRedirections = maxRedirections;
  if (proxy !== undefined) args.proxy = proxy;
  // Without a signal the request is made and sent in one call, and a small body comes with
  // the head (a frame); with one, the id comes first, so that aborting can cancel it.
  if (!signal) args.send = true;
  let answer;
  if (body === undefined || body === null || typeof body === "string") {
    if (typeof body === "string") args.body = body;
    answer = await invoke(`${HTTP}fetch`, args);
  } else {
    // Bytes travel as the call's raw body; the other arguments in a header.
    answer = await invoke(`${HTTP}fetch`, toBytes(body), { "x-orvo-fetch": encodeURIComponent(JSON.stringify(args)) });
  }
  if (!signal) {
    if (!(answer instanceof ArrayBuffer)) return new HttpResponse(answer);
    const { meta, body: whole } = decodeFrame(answer);
    return new HttpResponse(meta, whole);
  }
  const rid = answer;
  let response = null;
  const abort = () => {
    if (!response?.done) invoke(`${HTTP}fetch_cancel`, { rid }).catch(() => {});
    if (response) response.done = true;
  };
  signal?.addEventListener("abort", abort, { once: true });
  try {
    response = new HttpResponse(await invoke(`${HTTP}fetch_send`, { rid }));
  } catch (text) {
    signal?.removeEventListener("abort", abort);
    throw signal?.aborted ? "the request was aborted" : text;
  }
  return response;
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
    try {
      const response = await httpFetch(url, { method, headers: pairs, body: bytes.length ? bytes : undefined });
      return { status: response.status, headers: response.headers, body: await response.bytes(), via: "plugin:http" };
    } catch (pluginError) {
      throw `net_fetch is not available (${text}); the HTTP plug-in failed: ${pluginError}`;
    }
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
