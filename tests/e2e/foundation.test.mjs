// The window "main", the application's own origin and the page IPC, in the real program.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { invoke, launch } from './harness.mjs';

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.stop(); });

function x11Window(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes(`"${title}": (`));
  assert.ok(line, `no X11 window titled ${title}:\n${tree}`);
  const [, id, w, h] = line.match(/(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+/);
  return { id, width: Number(w), height: Number(h) };
}

test('the window "main" is titled ORVO, 1400 by 900, at least 900 by 600, with no maximum', () => {
  const win = x11Window('ORVO');
  assert.equal(win.width, 1400);
  assert.equal(win.height, 900);
  const hints = execFileSync('xprop', ['-id', win.id, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  assert.match(hints, /minimum size: 900 by 600/);
  assert.doesNotMatch(hints, /maximum size/);
});

test('the first page is index.html of the application\'s own origin', async () => {
  assert.equal(await app.driver.getCurrentUrl(), 'orvo://localhost/index.html');
  assert.equal(await app.driver.getTitle(), 'ORVO');
});

test('a command gets its reply as JSON, as raw bytes and as an error text', async () => {
  const echo = await invoke(app.driver, '__test_echo', { a: [1, 'two'] }, { 'x-orvo-url': 'https://example.test/' });
  assert.equal(echo.ok, true);
  assert.deepEqual(echo.value.payload, { a: [1, 'two'] });
  assert.equal(echo.value.headers['x-orvo-url'], 'https://example.test/');
  assert.equal(echo.value.window, 'main');
  assert.equal(echo.value.headers['Orvo-Invoke-Key'], undefined, 'the invoke key is not handed on');

  const bytes = await invoke(app.driver, '__test_bytes', { __bytes: [0, 1, 2, 254, 255] });
  assert.deepEqual(bytes, { ok: true, value: { __bytes: [0, 1, 2, 254, 255] } });

  assert.deepEqual(await invoke(app.driver, '__test_fail'), { ok: false, error: 'requested failure' });
  assert.deepEqual(await invoke(app.driver, 'no_such_command'), { ok: false, error: 'Command no_such_command not found' });
});

async function handledCalls() {
  const reply = await invoke(app.driver, '__test_calls');
  assert.equal(reply.ok, true);
  return reply.value;
}

// A raw call of the IPC endpoint from the page, with the given invoke key header (or none).
async function rawCall(keyHeader) {
  return app.driver.executeAsyncScript(function (keyHeader, done) {
    const headers = { 'Content-Type': 'application/json' };
    if (keyHeader !== null) headers['Orvo-Invoke-Key'] = keyHeader;
    fetch('ipc://localhost/__test_calls', { method: 'POST', body: '{}', headers })
      .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ status: 0, text: String(e) }));
  }, keyHeader);
}

test('a call with a wrong or missing invoke key is refused and reaches no handler', async () => {
  const before = await handledCalls();
  for (const key of ['0123456789abcdef0123456789abcdef', '', null]) {
    const reply = await rawCall(key);
    assert.equal(reply.status, 403);
    assert.equal(JSON.parse(reply.text), 'the call carries no valid invoke key');
  }
  assert.equal(await handledCalls(), before + 1);
});

test('a page the program does not serve itself gets no invoke key and cannot call commands', async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><p>foreign page</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const before = await handledCalls();
    await app.driver.get(`http://127.0.0.1:${server.address().port}/`);
    assert.equal(await app.driver.getTitle(), 'elsewhere');
    // The page script (and with it the launch's invoke key) is not there at all.
    assert.equal(await app.driver.executeScript('return typeof window.__ORVO_IPC__'), 'undefined');
    for (const key of ['0123456789abcdef0123456789abcdef', null]) {
      const reply = await rawCall(key);
      assert.notEqual(reply.status, 200, reply.text);
    }
    await app.driver.get('orvo://localhost/index.html');
    assert.equal(await app.driver.executeScript('return typeof window.__ORVO_IPC__'), 'object');
    assert.equal(await handledCalls(), before + 1);
  } finally {
    server.close();
  }
});

test('events sent by the native side reach every listener of the page', async () => {
  const got = await app.driver.executeAsyncScript(function (done) {
    const seen = [];
    window.__ORVO_IPC__.listen('probe', (payload) => seen.push(['a', payload]));
    window.__ORVO_IPC__.listen('probe', (payload) => { seen.push(['b', payload]); done(seen); });
    window.__ORVO_IPC__.invoke('__test_emit', { event: 'probe', payload: { hello: 'page' } });
  });
  assert.deepEqual(got, [['a', { hello: 'page' }], ['b', { hello: 'page' }]]);
});
