// The HTTP plug-in from the console page in the real program, against real HTTP servers on
// 127.0.0.1: the development server on port 5199 (in the plug-in's scope, reached as
// http://localhost:5199/) and a second one outside the scope.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { consoleStarted, launch, tempDir } from './harness.mjs';

const BASE = 'http://localhost:5199/';
const BIG = 3 * 1024 * 1024 + 17;
let endlessClosed = null;

function serve(req, res) {
  const url = new URL(req.url, BASE);
  if (url.pathname === '/big') {
    const body = Buffer.alloc(BIG, 'x');
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
    res.end(body);
  } else if (url.pathname === '/endless') {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    const block = Buffer.alloc(64 * 1024, 'e');
    let sent = 0;
    const pump = () => {
      while (sent < 512 * 1024 * 1024 && res.write(block)) sent += block.length;
    };
    res.on('drain', pump);
    res.on('close', () => { endlessClosed = true; });
    pump();
  } else if (url.pathname === '/out') {
    res.writeHead(302, { location: `http://127.0.0.1:${outside.address().port}/steal` });
    res.end();
  } else if (url.pathname === '/set') {
    res.writeHead(200, { 'set-cookie': 'crew=lead; Max-Age=3600; Path=/; HttpOnly' });
    res.end('set');
  } else if (url.pathname === '/cookie') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(req.headers.cookie ?? '-');
  } else {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      res.writeHead(201, 'Made', { 'content-type': 'text/plain', 'x-e2e': 'yes' });
      res.end(`${req.method} ${Buffer.concat(chunks).toString()}`);
    });
  }
}

let server;
let outside;
let outsideHits = 0;
const dataHome = tempDir();
let app;

async function start() {
  app = await launch({ env: { XDG_DATA_HOME: dataHome } });
  await app.driver.manage().setTimeouts({ script: 30000 });
  await consoleStarted(app.driver);
}

before(async () => {
  server = http.createServer(serve);
  outside = http.createServer((req, res) => { outsideHits += 1; res.end('stolen'); });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });
  await new Promise((resolve) => outside.listen(0, '127.0.0.1', resolve));
  await start();
});
after(async () => {
  await app?.stop();
  for (const s of [server, outside]) {
    s?.closeAllConnections();
    await new Promise((resolve) => (s ? s.close(resolve) : resolve()));
  }
});

async function pageFetch(url, init = {}, options = {}) {
  return app.driver.executeAsyncScript(function (url, init, options, done) {
    if (init.bodyBytes) init.body = new Uint8Array(init.bodyBytes);
    window.orvoConsole.httpFetch(url, init, options).then(done);
  }, url, init, options);
}

test('the page sends a request and reads the head and then the body in pieces', async () => {
  const r = await pageFetch(`${BASE}echo`, { method: 'POST', body: 'hello', headers: { 'x-a': '1' } });
  assert.equal(r.ok, true, r.error);
  assert.equal(r.status, 201);
  assert.equal(r.statusText, 'Made');
  assert.equal(r.url, `${BASE}echo`);
  assert.ok(r.headers.some(([n, v]) => n === 'x-e2e' && v === 'yes'));
  assert.equal(r.bodyText, 'POST hello');

  const raw = await pageFetch(`${BASE}echo`, { method: 'PUT', bodyBytes: [104, 105] });
  assert.equal(raw.bodyText, 'PUT hi', raw.error);

  const big = await pageFetch(`${BASE}big`);
  assert.equal(big.ok, true, big.error);
  assert.equal(big.length, BIG);
  assert.ok(big.pieces.length >= 4, `pieces: ${big.pieces}`);
  assert.ok(big.pieces.every((n) => n <= 1024 * 1024), `pieces: ${big.pieces}`);
});

test('cancelling mid-body stops the transfer', async () => {
  endlessClosed = false;
  const r = await pageFetch(`${BASE}endless`, {}, { cancelAfter: 2 });
  assert.equal(r.ok, true, r.error);
  assert.equal(r.cancelled, true);
  const end = Date.now() + 10000;
  while (!endlessClosed && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(endlessClosed, true, 'the server still sends after the cancel');
});

test('a redirect out of the scope is refused and its host sees nothing', async () => {
  const r = await pageFetch(`${BASE}out`);
  assert.equal(r.ok, false);
  assert.match(r.error, /^error following redirect for url \(http:\/\/localhost:5199\/out\): the redirect to http:\/\/127\.0\.0\.1:\d+\/steal is not allowed$/);
  assert.equal(outsideHits, 0);
  const far = await pageFetch(`http://127.0.0.1:${outside.address().port}/steal`);
  assert.match(far.error, /outside its scope/);
  assert.equal(outsideHits, 0);
});

test('a cookie is sent on the next request and is still there after a restart', async () => {
  assert.equal((await pageFetch(`${BASE}cookie`)).bodyText, '-');
  assert.equal((await pageFetch(`${BASE}set`)).bodyText, 'set');
  assert.equal((await pageFetch(`${BASE}cookie`)).bodyText, 'crew=lead');
  const jar = path.join(dataHome, 'app.orvovelmar.desktop', '.cookies');
  assert.equal(fs.statSync(jar).mode & 0o777, 0o600);
  await app.stop();
  await start();
  assert.equal((await pageFetch(`${BASE}cookie`)).bodyText, 'crew=lead');
});

// A proxy named by the page would receive the request with the jar's cookies and answer
// in the scope's name; a SOCKS proxy would open a connection anywhere.
test('a proxy named by the page is refused and sees nothing', async () => {
  let proxyHits = 0;
  const proxy = http.createServer((req, res) => { proxyHits += 1; res.writeHead(200, { 'set-cookie': 'crew=proxy; Max-Age=3600; Path=/' }); res.end('proxied'); });
  proxy.on('connection', () => { proxyHits += 1; });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  try {
    const port = proxy.address().port;
    for (const via of [`http://127.0.0.1:${port}`, `socks5h://127.0.0.1:${port}`, `socks5://127.0.0.1:${port}`]) {
      const r = await pageFetch(`${BASE}cookie`, { proxy: via });
      assert.deepEqual(r, { ok: false, error: 'fetch: the argument proxy is not accepted: requests take the system\'s '
        + 'proxy settings (the environment\'s http_proxy, https_proxy and no_proxy)' }, via);
    }
    assert.equal(proxyHits, 0);
  } finally {
    proxy.closeAllConnections();
    await new Promise((resolve) => proxy.close(resolve));
  }
});

test('a Host header naming another host is refused before sending', async () => {
  const r = await pageFetch(`${BASE}echo`, { headers: { Host: 'elsewhere.test' } });
  assert.deepEqual(r, { ok: false, error: `builder error for url (${BASE}echo): the Host header names `
    + '"elsewhere.test", not the URL\'s host localhost:5199' });
});

test('the console\'s HTTP panel fetches through the plug-in and shows the answer', async () => {
  await app.driver.executeScript(`
    document.getElementById('http-url').value = '${BASE}echo';
    document.getElementById('http-method').value = 'POST';
    document.getElementById('http-body').value = 'from the panel';
    document.getElementById('http-run').click();`);
  await app.driver.wait(() => app.driver.executeScript(
    "return document.getElementById('out-http').dataset.state !== 'pending'"), 20000);
  const text = await app.driver.executeScript("return document.getElementById('out-http').textContent");
  assert.match(text, /^HTTP 201 Made from http:\/\/localhost:5199\/echo\n/);
  assert.match(text, /body, 19 bytes in 1 pieces:\nPOST from the panel$/);
});
