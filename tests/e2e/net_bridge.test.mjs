// The network bridge from the console page in the real program, against a real HTTP server
// on 127.0.0.1:5199 (reached as http://localhost:5199/, the development prefix).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { consoleStarted, invoke, launch } from './harness.mjs';

const BASE = 'http://localhost:5199/';
const BINARY = Buffer.from(Array.from({ length: 512 }, (_, i) => (i * 7 + 3) % 256));

function serve(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const url = new URL(req.url, BASE);
    if (url.pathname === '/json') {
      res.writeHead(200, { 'content-type': 'application/json', 'x-e2e': 'yes', 'x-latin': 'caf\u00e9', 'x-empty': '' });
      res.end('{"hello":"bridge"}');
    } else if (url.pathname === '/binary') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': BINARY.length });
      res.end(BINARY);
    } else if (url.pathname === '/out') {
      res.writeHead(302, { location: `http://127.0.0.1:${outside.address().port}/steal` });
      res.end();
    } else if (url.pathname === '/slow') {
      setTimeout(() => res.end('slow'), 20);
    } else if (url.pathname === '/host') {
      res.end(req.headers.host);
    } else if (url.pathname === '/echo') {
      res.writeHead(201, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ method: req.method, extra: req.headers['x-extra'] ?? null, body: Array.from(Buffer.concat(chunks)) }));
    } else {
      res.writeHead(503, 'Service Unavailable', { 'content-type': 'text/plain', 'retry-after': '7' });
      res.end(`down: ${url.pathname}`);
    }
  });
}

let server;
let outside;
let outsideHits = 0;
// The connections the program holds to the server: open now, and the most at once.
const connections = { open: 0, peak: 0 };
let app;
before(async () => {
  server = http.createServer(serve);
  server.keepAliveTimeout = 60000;
  server.on('connection', (socket) => {
    connections.open += 1;
    connections.peak = Math.max(connections.peak, connections.open);
    socket.on('close', () => { connections.open -= 1; });
  });
  outside = http.createServer((req, res) => { outsideHits += 1; res.end('foreign'); });
  outside.on('connection', () => { outsideHits += 1; });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });
  await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));
  app = await launch();
  await app.driver.manage().setTimeouts({ script: 20000 });
  await consoleStarted(app.driver);
});
after(async () => {
  await app?.stop();
  for (const s of [server, outside]) {
    s?.closeAllConnections();
    await new Promise((resolve) => (s ? s.close(resolve) : resolve()));
  }
});

async function pageNetFetch(url, options) {
  return app.driver.executeAsyncScript(function (url, options, done) {
    if (options.bodyBytes) options.body = new Uint8Array(options.bodyBytes);
    window.orvoConsole.netFetch(url, options).then(done);
  }, url, options || {});
}

const header = (r, name) => r.headers.filter(([n]) => n.toLowerCase() === name).map(([, v]) => v);

test('the page decodes the bridge\'s frame into status, headers and body', async () => {
  const r = await pageNetFetch(`${BASE}json`);
  assert.equal(r.ok, true, r.error);
  assert.equal(r.via, 'net_fetch');
  assert.equal(r.status, 200);
  assert.deepEqual(header(r, 'content-type'), ['application/json']);
  assert.deepEqual(header(r, 'x-e2e'), ['yes']);
  assert.deepEqual(header(r, 'x-empty'), ['']);
  assert.deepEqual(header(r, 'x-latin'), [], 'a value with a byte above 0x7E is left out');
  assert.equal(r.bodyText, '{"hello":"bridge"}');

  // The same request as a raw frame: 4 bytes big-endian N, META, body.
  const raw = await invoke(app.driver, 'net_fetch', { __bytes: [] }, { 'x-orvo-url': `${BASE}json`, 'x-orvo-method': 'GET' });
  assert.equal(raw.ok, true, raw.error);
  const frame = Buffer.from(raw.value.__bytes);
  const n = frame.readUInt32BE(0);
  const meta = JSON.parse(frame.subarray(4, 4 + n).toString('utf8'));
  assert.deepEqual(Object.keys(meta), ['headers', 'status']);
  assert.equal(meta.status, 200);
  assert.equal(frame.subarray(4 + n).toString('utf8'), '{"hello":"bridge"}');
  assert.deepEqual(header({ headers: meta.headers }, 'x-e2e'), ['yes']);
});

test('an error status and a binary body come through as they are', async () => {
  const down = await pageNetFetch(`${BASE}nowhere`);
  assert.equal(down.ok, true, 'an HTTP error status is a reply, not a failure');
  assert.equal(down.status, 503);
  assert.deepEqual(header(down, 'retry-after'), ['7']);
  assert.equal(down.bodyText, 'down: /nowhere');

  const bin = await pageNetFetch(`${BASE}binary`);
  assert.equal(bin.status, 200);
  assert.equal(bin.bodyText, null, 'not UTF-8');
  assert.deepEqual(bin.bodyBytes, Array.from(BINARY));
  assert.deepEqual(header(bin, 'content-length'), [String(BINARY.length)]);
});

test('method, extra headers and a binary request body reach the server', async () => {
  const body = [0, 1, 2, 127, 128, 254, 255];
  const r = await pageNetFetch(`${BASE}echo`, { method: 'PUT', headers: [['x-extra', 'from the page']], bodyBytes: body });
  assert.equal(r.status, 201);
  assert.deepEqual(JSON.parse(r.bodyText), { method: 'PUT', extra: 'from the page', body });
});

test('a URL outside the allowed prefixes is refused before any request', async () => {
  for (const url of ['http://127.0.0.1:5199/json', 'http://localhost:5198/json', 'http://localhost:5199']) {
    assert.deepEqual(await pageNetFetch(url), { ok: false, error: 'url not allowed' }, url);
  }
});

test('a redirect out of the allowed prefixes fails and its host sees nothing', async () => {
  const r = await pageNetFetch(`${BASE}out`);
  assert.equal(r.ok, false);
  assert.equal(r.error, `error following redirect for url (${BASE}out): the redirect to `
    + `http://127.0.0.1:${outside.address().port}/steal is not allowed`);
  assert.equal(outsideHits, 0);
});

test('a Host header naming another host is refused before sending', async () => {
  const r = await pageNetFetch(`${BASE}host`, { headers: [['Host', 'elsewhere.test']] });
  assert.deepEqual(r, { ok: false, error: `builder error for url (${BASE}host): the Host header names "elsewhere.test", `
    + 'not the URL\'s host localhost:5199' });
  const own = await pageNetFetch(`${BASE}host`, { headers: [['Host', 'localhost:5199']] });
  assert.equal(own.bodyText, 'localhost:5199', own.error);
});

// Many calls at once share a bounded set of connections (the rest wait for one): the
// program keeps descriptors for its own files, and a diary note in the middle is written.
test('two thousand calls at once use a bounded number of connections', async () => {
  const webDir = path.join(app.dataHome, 'app.orvovelmar.desktop', 'web');
  connections.peak = connections.open;
  await app.driver.manage().setTimeouts({ script: 120000 });
  const r = await app.driver.executeAsyncScript(function (url, n, done) {
    const calls = [];
    for (let i = 0; i < n; i += 1) calls.push(window.orvoConsole.netFetch(url + i));
    const note = window.orvoConsole.note('burst', 'in the middle of the burst');
    Promise.all([Promise.all(calls), note]).then(([replies, noted]) => done({
      answered: replies.filter((x) => x.ok && x.status === 200 && x.bodyText === 'slow').length,
      failures: replies.filter((x) => !x.ok).slice(0, 3).map((x) => x.error),
      noted,
    }));
  }, `${BASE}slow?i=`, 2000);
  await app.driver.manage().setTimeouts({ script: 20000 });
  assert.deepEqual(r.failures, []);
  assert.equal(r.answered, 2000);
  assert.deepEqual(r.noted, { ok: true, value: null });
  assert.ok(connections.peak <= 16, `${connections.peak} connections at once`);
  assert.ok(connections.open <= 16, `${connections.open} connections still open`);
  const lines = fs.readFileSync(path.join(webDir, 'log.jsonl'), 'utf8').split('\n').filter(Boolean);
  assert.ok(lines.some((l) => JSON.parse(l).ev === 'page_burst'), 'the note is not in log.jsonl');
});
