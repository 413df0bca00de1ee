// Outside bytes of any shape against the real program: servers that answer with raw bytes
// (a redirect to an address holding 0xFF, a token answer that is no JSON), a page that names
// a command in raw bytes or sends arguments nested 400,000 deep, and a menu that holds one
// submenu twice on each of 20 levels. Every call gets a clear answer, and the program goes
// on answering.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, afterEach, before, beforeEach, test } from 'node:test';
import { consoleStarted, invoke, launch, tempDir, until } from './harness.mjs';

// Node writes the characters U+0080 to U+00FF of a header value as single bytes: this
// Location carries the raw byte 0xFF, which no UTF-8 text holds.
const RAW_LOCATION = 'ftp://localhost/\u00ff';
const REPLACED = 'ftp://localhost/\ufffd';

function redirecting(req, res) {
  res.writeHead(302, { location: RAW_LOCATION, 'content-length': 0 });
  res.end();
}

// The development server (the bridge's prefix and the HTTP plug-in's scope), the test
// build's update endpoint, the test build's Google token endpoint, and a bundle service.
const servers = {};
let tokenAnswers = 0;
async function listen(name, port, handler) {
  servers[name] = http.createServer(handler);
  await new Promise((resolve, reject) => {
    servers[name].once('error', reject);
    servers[name].listen(port, '127.0.0.1', resolve);
  });
}

let openerLog;
let app;
before(async () => {
  await listen('dev', 5199, redirecting);
  await listen('updates', 5198, redirecting);
  await listen('tokens', 5197, (req, res) => {
    tokenAnswers += 1;
    req.resume();
    // A 2xx answer that is no JSON: the reader stops inside the two bytes of "é".
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' });
    res.end('\u00e9t\u00e9');
  });
  await listen('bundles', 0, redirecting);
});
// Each case starts the program afresh, so that each shows its own fault.
beforeEach(async () => {
  openerLog = path.join(tempDir(), 'opener.log');
  const bundles = `http://127.0.0.1:${servers.bundles.address().port}/desktop-web`;
  app = await launch({ env: { ORVO_WEB_OTA_BASE: bundles, ORVO_TEST_OPENER_LOG: openerLog } });
  await app.driver.manage().setTimeouts({ script: 60000 });
  await consoleStarted(app.driver);
});
afterEach(async () => {
  await app?.stop();
  app = null;
});
after(async () => {
  for (const server of Object.values(servers)) {
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
});

// The program still answers, from the same process: a synchronous command and an
// asynchronous one.
async function stillAnswers(pid) {
  assert.equal(app.pid(), pid, 'the program was restarted');
  const status = await invoke(app.driver, 'web_status');
  assert.equal(status.ok, true, JSON.stringify(status));
  const note = await invoke(app.driver, 'plugin:event|emit', { event: 'still-here', payload: 1 });
  assert.deepEqual(note, { ok: true, value: null });
}

// Runs `body` in the page with the page IPC's fetch changed by `rewrite(url, init)`: the
// invoke key stays in the page's client, and the request goes out as the page built it.
function withRewrittenFetch(rewrite, body) {
  return app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const real = window.fetch;
    window.fetch = (url, init) => { window.fetch = real; return real(...(${rewrite})(url, init)); };
    (${body})().then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
  `);
}

test('a redirect to raw bytes fails each client with a readable text', async () => {
  const pid = app.pid();
  const calls = [
    ['net_fetch', () => app.driver.executeAsyncScript(function (done) {
      window.__ORVO_IPC__.invoke('net_fetch', new Uint8Array(0), { headers: { 'x-orvo-url': 'http://localhost:5199/away' } })
        .then((v) => done({ ok: true, value: String(v) }), (e) => done({ ok: false, error: String(e) }));
    })],
    ['HTTP plug-in', () => app.driver.executeAsyncScript(function (done) {
      window.orvoConsole.httpFetch('http://localhost:5199/away').then(done);
    })],
    ['web_update_check', () => invoke(app.driver, 'web_update_check')],
    ['updater check', () => invoke(app.driver, 'plugin:updater|check')],
  ];
  for (const [name, call] of calls) {
    const r = await call();
    assert.equal(r.ok, false, `${name}: ${JSON.stringify(r)}`);
    assert.ok(r.error.includes(`redirect to ${REPLACED}`), `${name}: ${r.error}`);
    await stillAnswers(pid);
  }
});

test('a command named in raw bytes is not found, by that name with the byte replaced', async () => {
  const pid = app.pid();
  const r = await withRewrittenFetch('(url, init) => ["ipc://localhost/%ff", init]',
    '() => window.__ORVO_IPC__.invoke("web_status")');
  assert.deepEqual(r, { ok: false, error: 'Command \ufffd not found' });
  const plugin = await withRewrittenFetch('(url, init) => ["ipc://localhost/plugin%3Aevent%7Cemit%ff", init]',
    '() => window.__ORVO_IPC__.invoke("plugin:event|emit", { event: "x" })');
  assert.equal(plugin.ok, false);
  assert.ok(plugin.error.includes('emit\ufffd'), plugin.error);
  await stillAnswers(pid);
});

test('arguments nested 400,000 deep are refused while being read', async () => {
  const pid = app.pid();
  // 800 KB of brackets: JSON.stringify could not build it, so the body is written out.
  const r = await withRewrittenFetch(`(url, init) => {
      const depth = 400000;
      return [url, { ...init, body: '{"event":"deep","payload":' + '['.repeat(depth) + ']'.repeat(depth) + '}' }];
    }`, '() => window.__ORVO_IPC__.invoke("plugin:event|emit", { event: "deep" })');
  assert.deepEqual(r, { ok: false, error: "the call's arguments are not valid JSON: nested deeper than 64 levels" });
  await stillAnswers(pid);
});

test('a menu that holds one submenu twice on each of 20 levels is refused, not walked', async () => {
  const pid = app.pid();
  const r = await app.driver.executeAsyncScript(function (done) {
    const call = (command, args) => window.__ORVO_IPC__.invoke(`plugin:menu|${command}`, args);
    (async () => {
      let inner = await call('new', { kind: 'item', text: 'leaf' });
      for (let level = 0; level < 20; level += 1)
        inner = await call('new', { kind: 'submenu', text: `level ${level}`, items: [inner.rid, inner.rid] });
      const menu = await call('new', { kind: 'menu', items: [inner.rid] });
      const shown = await call('set_as_window_menu', { rid: menu.rid }).then(() => 'shown', (e) => String(e));
      const popup = await call('popup', { rid: menu.rid }).then(() => 'shown', (e) => String(e));
      // A small menu bar that would take the large submenu is refused too, and stays small.
      const small = await call('new', { kind: 'menu', items: [] });
      await call('set_as_window_menu', { rid: small.rid });
      const grown = await call('append', { rid: small.rid, items: [inner.rid] }).then(() => 'grown', (e) => String(e));
      const items = await call('items', { rid: small.rid });
      return { shown, popup, grown, items: items.length };
    })().then(done, (e) => done({ failed: String(e) }));
  });
  const refusal = 'the menu would show more than 4096 entries (an entry counts once for every place that holds it, ' +
    'so a submenu held twice counts twice)';
  assert.deepEqual(r, {
    shown: `invalid args \`rid\` for command \`plugin:menu|set_as_window_menu\`: ${refusal}`,
    popup: `invalid args \`rid\` for command \`plugin:menu|popup\`: ${refusal}`,
    grown: `invalid args \`items\` for command \`plugin:menu|append\`: ${refusal}`,
    items: 0,
  });
  await stillAnswers(pid);
});

// The test build's opener writes the consent address to the log instead of opening a
// browser; the test then plays the browser that Google sends back to the program.
async function consentAddress(ms) {
  const line = await until('the sign-in to open its consent address', () => fs.existsSync(openerLog) &&
    fs.readFileSync(openerLog, 'utf8').split('\n').find((l) => l.startsWith('open_url ')), ms);
  return new URL(line.slice('open_url '.length));
}

test('a token answer that is no JSON fails the sign-in with a readable text', async () => {
  const pid = app.pid();
  await app.driver.executeScript(function () {
    window.__signIn = window.orvoConsole.invoke('google_desktop_sign_in');
  });
  const consent = await consentAddress(20000);
  const redirect = new URL(decodeURIComponent(consent.searchParams.get('redirect_uri')));
  const state = consent.searchParams.get('state');
  const callback = await fetch(`${redirect.origin}/?state=${state}&code=e2e-code`);
  assert.equal(callback.status, 200);
  await callback.text();
  const r = await app.driver.executeAsyncScript(function (done) { window.__signIn.then(done); });
  assert.equal(tokenAnswers, 1);
  assert.equal(r.ok, false, JSON.stringify(r));
  assert.match(r.error, /syntax error/);
  assert.ok(r.error.includes('\ufffd'), r.error);
  await stillAnswers(pid);
});
