// The shell console: shows the bundle state and the journal, runs every command of the
// shell, and exposes `window.orvoConsole` for automated tests.

import * as orvo from "./orvo.js";
import { COMMANDS, SAVE_MODES, commandArgs } from "./commands.js";
import { GROUPS, runGroup } from "./framework.js";
import { reportReady, routePrintToShell, watchStagedBundles } from "./protocols.js";

const $ = (id) => document.getElementById(id);
const STATUS_KEYS = ["running", "shell", "waiting", "on_trial", "current", "bad", "gen", "last_bad_reason"];
const DEFAULT_IDLE_S = 30;

// "?idle=<seconds>" sets the idle delay before a staged bundle is applied.
function idleDelayMs() {
  const s = Number(new URLSearchParams(location.search).get("idle") ?? DEFAULT_IDLE_S);
  return Number.isFinite(s) && s >= 0 ? s * 1000 : DEFAULT_IDLE_S * 1000;
}

// Every call ends as {ok, value} or {ok: false, error}; raw replies also carry `bytes`.
async function settle(promise) {
  try {
    const value = await promise;
    const raw = value instanceof ArrayBuffer || ArrayBuffer.isView(value);
    return raw ? { ok: true, value, bytes: Array.from(orvo.toBytes(value)) } : { ok: true, value };
  } catch (reason) {
    return { ok: false, error: orvo.errorText(reason) };
  }
}

// A fetch result in plain JSON form, body as text (when it is UTF-8) and as byte values.
function plainFetch(r) {
  return { status: r.status, headers: r.headers, bodyText: bodyText(r.body), bodyBytes: Array.from(r.body), via: r.via };
}

function bodyText(bytes) {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function hex(bytes, max = 256) {
  const shown = Array.from(bytes.subarray(0, max), (b) => b.toString(16).padStart(2, "0")).join(" ");
  return bytes.length > max ? `${shown} …` : shown;
}

function describeFetch(r) {
  const text = bodyText(r.body);
  return [
    `HTTP ${r.status} (via ${r.via})`,
    ...r.headers.map(([n, v]) => `${n}: ${v}`),
    "",
    `body, ${r.body.length} bytes:`,
    text ?? hex(r.body),
  ].join("\n");
}

function describe(result) {
  if (!result.ok) return result.error;
  const v = result.value;
  if (v instanceof ArrayBuffer || ArrayBuffer.isView(v)) {
    try {
      return describeFetch({ ...orvo.decodeNetFetchReply(v), via: "raw reply frame" });
    } catch {
      return `raw bytes (${orvo.toBytes(v).length}): ${hex(orvo.toBytes(v))}`;
    }
  }
  return v === undefined ? "(no value)" : JSON.stringify(v, null, 2);
}

function show(out, result, text = describe(result)) {
  out.dataset.state = result.ok ? "ok" : "error";
  out.classList.toggle("error", !result.ok);
  out.textContent = text;
}

function pending(out) {
  out.dataset.state = "pending";
  out.classList.remove("error");
  out.textContent = "…";
}

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "text") node.textContent = v;
    else node.setAttribute(k, v);
  }
  node.append(...children);
  return node;
}

function field(id, label, control) {
  control.id = id;
  return el("label", { for: id }, el("span", { text: label }), control);
}

// ---- the global for tests ----

const api = {
  events: [],
  applies: [],
  readyReply: null,
  idleMs: idleDelayMs(),
  invoke: (name, payload = {}, headers = undefined) => settle(orvo.invoke(name, payload, headers)),
  netFetch: async (url, options = {}) => {
    const r = await settle(orvo.netFetch(url, options));
    return r.ok ? { ok: true, ...plainFetch(r.value) } : r;
  },
  saveFile: (name, mode, text) => settle(orvo.saveFile(name, mode, text)),
  // A request through the HTTP plug-in, its body read in pieces (`cancelAfter`: cancel the
  // body after that many pieces).
  httpFetch: async (url, init = {}, { cancelAfter } = {}) => {
    try {
      const r = await orvo.httpFetch(url, init);
      const head = { status: r.status, statusText: r.statusText, url: r.url, headers: r.headers };
      const pieces = [];
      let body = new Uint8Array(0);
      if (cancelAfter !== undefined) {
        for await (const piece of r.chunks()) {
          pieces.push(piece.length);
          if (pieces.length >= cancelAfter) break;
        }
        await r.cancel();
        return { ok: true, ...head, pieces, cancelled: true };
      }
      for await (const piece of r.chunks()) {
        pieces.push(piece.length);
        const joined = new Uint8Array(body.length + piece.length);
        joined.set(body);
        joined.set(piece, body.length);
        body = joined;
      }
      return { ok: true, ...head, pieces, bodyText: bodyText(body), length: body.length };
    } catch (reason) {
      return { ok: false, error: orvo.errorText(reason) };
    }
  },
  status: () => settle(orvo.invoke("web_status")),
  log: (lines) => settle(orvo.invoke("web_log", lines === undefined ? {} : { lines })),
  note: (ev, detail) => settle(orvo.invoke("web_note", detail === undefined ? { ev } : { ev, detail })),
  runGroup: (name) => runGroup(name, orvo.invoke),
};
window.orvoConsole = api;

// ---- panels ----

async function refreshStatus() {
  const r = await api.status();
  $("status-error").hidden = r.ok;
  $("status-error").textContent = r.ok ? "" : r.error;
  for (const key of STATUS_KEYS) {
    $(`status-${key}`).textContent = r.ok ? JSON.stringify(r.value?.[key] ?? null) : "–";
  }
  return r;
}

async function refreshJournal() {
  const text = $("log-lines").value.trim();
  const r = await api.log(text === "" ? undefined : /^\d+$/.test(text) ? Number(text) : text);
  $("log-error").hidden = r.ok;
  $("log-error").textContent = r.ok ? "" : r.error;
  const rows = (r.ok && Array.isArray(r.value) ? r.value : []).map((entry) => {
    const obj = entry && typeof entry === "object" && !Array.isArray(entry) ? entry : null;
    const time = obj && typeof obj.t === "number" ? new Date(obj.t).toISOString() : "";
    return el(
      "tr",
      {},
      el("td", { text: time }),
      el("td", { text: obj ? String(obj.ev ?? "") : "" }),
      el("td", { text: obj ? String(obj.gen ?? "") : "" }),
      el("td", { text: obj ? JSON.stringify(obj.active ?? null) : "" }),
      el("td", { text: JSON.stringify(obj ? obj.d : entry) }),
    );
  });
  $("log-body").replaceChildren(...rows);
  $("log-count").textContent = r.ok ? `${rows.length} entries` : "";
  return r;
}

function recordEvent(record) {
  api.events.push(record);
  $("events-list").append(el("li", { text: `${new Date(record.at).toISOString()} ${record.event}: ${JSON.stringify(record.payload)}` }));
}

// ---- command cards ----

function argControl(command, arg) {
  const input = el("input", { type: "text", inputmode: arg.kind === "uint" ? "numeric" : "text" });
  input.value = arg.value ?? "";
  return field(`arg-${command.name}-${arg.key}`, arg.kind === "optional" ? `${arg.key} (optional)` : arg.key, input);
}

function netForm() {
  const url = el("input", { type: "text" });
  url.value = "http://localhost:5199/";
  const method = el("input", { type: "text" });
  method.value = "GET";
  const headers = el("textarea", { rows: "2", placeholder: '[["accept", "application/json"]]' });
  const body = el("textarea", { rows: "2", placeholder: "request body (text)" });
  return [
    field("arg-net_fetch-url", "url", url),
    field("arg-net_fetch-method", "method", method),
    field("arg-net_fetch-headers", "headers (JSON pairs or object)", headers),
    field("arg-net_fetch-body", "body", body),
  ];
}

function saveForm() {
  const name = el("input", { type: "text" });
  name.value = "ORVO console.txt";
  const mode = el("select", {}, ...SAVE_MODES.map((m) => el("option", { value: m, text: m })));
  mode.value = "preview";
  const content = el("textarea", { rows: "2" });
  content.value = "Saved by the ORVO shell console.\n";
  return [
    field("arg-save_file-name", "file name", name),
    field("arg-save_file-mode", "mode", mode),
    field("arg-save_file-content", "content", content),
  ];
}

async function runNet(out) {
  const text = $("arg-net_fetch-headers").value.trim();
  let headers;
  try {
    headers = text === "" ? [] : JSON.parse(text);
  } catch (e) {
    show(out, { ok: false, error: `headers are not JSON: ${orvo.errorText(e)}` });
    return;
  }
  const r = await settle(
    orvo.netFetch($("arg-net_fetch-url").value, {
      method: $("arg-net_fetch-method").value,
      headers,
      body: $("arg-net_fetch-body").value,
    }),
  );
  show(out, r, r.ok ? describeFetch(r.value) : undefined);
}

async function runCommand(command, out) {
  pending(out);
  if (command.form === "net") return runNet(out);
  let r;
  if (command.form === "save") {
    r = await api.saveFile($("arg-save_file-name").value, $("arg-save_file-mode").value, $("arg-save_file-content").value);
  } else {
    r = await api.invoke(command.name, commandArgs(command, (key) => $(`arg-${command.name}-${key}`).value));
  }
  show(out, r);
  if (command.name === "web_log") refreshJournal();
  if (r.ok && command.reloadOnTrue && r.value === true && $("apply-reload").checked) location.reload();
}

function commandCard(command) {
  const out = el("pre", { id: `out-${command.name}`, class: "result", "data-state": "idle" });
  const run = el("button", { id: `run-${command.name}`, type: "button", text: "Run" });
  run.addEventListener("click", () => runCommand(command, out));
  const inputs = command.form === "net" ? netForm() : command.form === "save" ? saveForm() : (command.args ?? []).map((a) => argControl(command, a));
  return el(
    "article",
    { class: "card", id: `card-${command.name}` },
    el("h3", { text: command.name }),
    el("p", { class: "about", text: command.about }),
    ...inputs,
    run,
    out,
  );
}

// ---- the HTTP plug-in panel ----

let httpAbort = null;

async function runHttp() {
  const out = $("out-http");
  pending(out);
  httpAbort?.abort();
  httpAbort = new AbortController();
  const body = $("http-body").value;
  try {
    const r = await orvo.httpFetch($("http-url").value, {
      method: $("http-method").value,
      body: body === "" ? undefined : body,
      signal: httpAbort.signal,
    });
    const lines = [`HTTP ${r.status} ${r.statusText} from ${r.url}`, ...r.headers.map(([n, v]) => `${n}: ${v}`), ""];
    let total = 0;
    let pieces = 0;
    let first = null;
    for await (const piece of r.chunks()) {
      total += piece.length;
      pieces += 1;
      first ??= piece.slice(0, 4096);
      out.textContent = [...lines, `reading: ${total} bytes in ${pieces} pieces …`].join("\n");
    }
    const text = first ? bodyText(first) : "";
    show(out, { ok: true }, [...lines, `body, ${total} bytes in ${pieces} pieces:`, text ?? hex(first)].join("\n"));
  } catch (reason) {
    show(out, { ok: false, error: orvo.errorText(reason) });
  }
}

// The framework card: one button per core command group.
function frameworkCard() {
  const out = el("pre", { id: "out-framework", class: "result", "data-state": "idle" });
  const buttons = Object.keys(GROUPS).map((name) => {
    const button = el("button", { id: `group-${name}`, type: "button", text: name });
    button.addEventListener("click", async () => {
      pending(out);
      const results = await runGroup(name, (key, args) => window.__ORVO_IPC__.invoke(key, args));
      show(out, { ok: results.every((r) => r.ok), value: results }, JSON.stringify(results, null, 2));
    });
    return button;
  });
  return el("article", { class: "card", id: "card-framework" }, el("h3", { text: "framework groups" }),
    el("p", { class: "about", text: "a few calls of each core command group" }), ...buttons, out);
}

// ---- start-up ----

async function showPageVersion() {
  try {
    const response = await fetch("version.json", { cache: "no-store" });
    const v = await response.json();
    $("page-version").textContent = `page ${v.version} (${String(v.commit).slice(0, 9)}, built ${v.date})`;
  } catch {
    $("page-version").textContent = "page version unknown";
  }
}

async function exportSample() {
  const out = $("out-export-sample");
  pending(out);
  const text = `ORVO shell console self-test\nwritten ${new Date().toISOString()}\n`;
  show(out, await api.saveFile("ORVO selftest.txt", "selftest", text));
}

async function start() {
  $("commands").append(...COMMANDS.map(commandCard));
  $("framework").append(frameworkCard());
  $("status-refresh").addEventListener("click", refreshStatus);
  $("log-refresh").addEventListener("click", refreshJournal);
  $("export-sample").addEventListener("click", exportSample);
  $("window-print").addEventListener("click", () => window.print());
  $("http-run").addEventListener("click", runHttp);
  $("http-cancel").addEventListener("click", () => httpAbort?.abort());
  $("idle-delay").textContent = `${api.idleMs / 1000} s`;
  routePrintToShell((r) => show($("out-print_page"), r));
  showPageVersion();

  if (!orvo.available()) {
    $("bridge-missing").hidden = false;
    api.readyReply = { ok: false, error: "shell bridge missing: window.__ORVO_IPC__ is not defined" };
    $("ready-reply").textContent = api.readyReply.error;
    $("ready-reply").classList.add("error");
    return;
  }

  try {
    watchStagedBundles({
      idleMs: api.idleMs,
      onEvent: recordEvent,
      onApply: (r) => {
        api.applies.push(r);
        show($("out-web_apply"), r);
      },
      onState: (text) => { $("apply-state").textContent = text; },
    });
  } catch (reason) {
    $("apply-state").textContent = `cannot listen for staged bundles: ${orvo.errorText(reason)}`;
  }

  api.readyReply = await reportReady();
  const ready = $("ready-reply");
  ready.textContent = api.readyReply.ok ? `${JSON.stringify(api.readyReply.value)} (gen ${api.readyReply.gen})` : api.readyReply.error;
  ready.classList.toggle("error", !api.readyReply.ok);
  if (api.readyReply.gen !== undefined) $("arg-web_ready-gen").value = String(api.readyReply.gen);

  await Promise.all([refreshStatus(), refreshJournal()]);
}

api.started = start();
