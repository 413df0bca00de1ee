// The network bridge from the console page in the real program, against a real HTTP server
// on 127.0.0.1:5199 (reached as http://localhost:5199/, the development prefix).
import assert from 'node:assert/strict';
import http from 'node:http';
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
let app;
before(async () => {
  server = http.createServer(serve);
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });
  app = await launch();
  await app.driver.manage().setTimeouts({ script: 20000 });
  await consoleStarted(app.driver);
});
after(async () => {
  await app?.stop();
  server?.closeAllConnections();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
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
