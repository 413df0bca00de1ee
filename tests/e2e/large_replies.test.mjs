// Large replies from the native side reach the page intact by both of their roads: as
// sealed memory blocks through the program's web-process extension, and, when the
// extension is not installed beside the program (a copy of the program elsewhere), in the
// IPC scheme's own response. A plug-in body read in pieces and a whole net_fetch reply,
// each checked by its SHA-256, against a server on 127.0.0.1:5199.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { binary, consoleStarted, launch, tempDir } from './harness.mjs';

const BASE = 'http://localhost:5199/';
// A small body (its replies stay below the block size) and one of several plug-in pieces.
const SIZES = [16 * 1024, 6 * 1024 * 1024 + 5];
const bodies = new Map(SIZES.map((size) => {
  const b = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) b[i] = (i * 7 + (i >> 11)) & 0xff;
  return [`/bytes/${size}`, b];
}));
const sha256 = (b) => crypto.createHash('sha256').update(b).digest('hex');

let server;
before(async () => {
  server = http.createServer((req, res) => {
    const body = bodies.get(req.url);
    if (!body) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
    res.end(body);
  });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });
});
after(async () => {
  server?.closeAllConnections();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// In the page: every size by the plug-in and by net_fetch; the SHA-256 of each body, and
// the content types of the IPC replies that carried them (a block's reply names it).
async function fetchAll(driver) {
  return driver.executeAsyncScript(function (base, sizes, done) {
    const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
      .map((b) => b.toString(16).padStart(2, '0')).join('');
    const types = [];
    const pageFetch = window.fetch;
    window.fetch = async (...args) => {
      const response = await pageFetch(...args);
      if (String(args[0]).startsWith('ipc:')) types.push(response.headers.get('Content-Type'));
      return response;
    };
    (async () => {
      const orvo = await import('/js/orvo.js');
      const out = [];
      for (const size of sizes) {
        const url = `${base}bytes/${size}`;
        types.length = 0;
        const plugin = await (await orvo.httpFetch(url)).bytes();
        const pluginTypes = [...types];
        types.length = 0;
        const bridged = await orvo.netFetch(url);
        out.push({ size, plugin: { length: plugin.length, sha: await hex(plugin), types: pluginTypes },
          net: { via: bridged.via, length: bridged.body.length, sha: await hex(bridged.body), types: [...types] } });
      }
      // Only the IPC client holds the block function.
      return { out, hidden: !('__ORVO_BLOCK__' in window) };
    })().then((r) => done({ ok: true, ...r }), (e) => done({ ok: false, error: String(e) }))
      .finally(() => { window.fetch = pageFetch; });
  }, BASE, SIZES);
}

async function withProgram(program, check) {
  const app = await launch({ binary: program });
  try {
    await app.driver.manage().setTimeouts({ script: 120000 });
    await consoleStarted(app.driver);
    const r = await fetchAll(app.driver);
    assert.equal(r.ok, true, r.error);
    assert.equal(r.hidden, true, 'the page sees the block function');
    for (const { size, plugin, net } of r.out) {
      const want = sha256(bodies.get(`/bytes/${size}`));
      assert.equal(net.via, 'net_fetch', `${size}`);
      for (const [how, got] of [['plugin', plugin], ['net_fetch', net]]) {
        assert.equal(got.length, size, `${how} ${size}`);
        assert.equal(got.sha, want, `${how} ${size}: the body's bytes differ`);
      }
      check(size, plugin.types, net.types);
    }
  } finally {
    await app.stop();
  }
}

const BLOCK = 'application/x-orvo-block';

test('large replies arrive as blocks through the web-process extension', async () => {
  await withProgram(binary, (size, pluginTypes, netTypes) => {
    const large = size > 64 * 1024;
    // net_fetch answers the whole body (with its frame) in one reply.
    assert.equal(netTypes.length, 1, `${size}`);
    assert.equal(netTypes[0].startsWith(BLOCK), large, `net_fetch ${size}: ${netTypes}`);
    // The plug-in's body pieces: every large piece is a block, the small ones are not.
    assert.equal(pluginTypes.some((t) => t.startsWith(BLOCK)), large, `plug-in ${size}: ${pluginTypes}`);
  });
});

test('without the extension beside the program the IPC scheme carries them', async () => {
  const dir = tempDir('orvo-e2e-noext-');
  const copy = path.join(dir, 'bin', 'orvo');
  fs.mkdirSync(path.dirname(copy));
  fs.copyFileSync(binary, copy);
  fs.chmodSync(copy, 0o755);
  try {
    await withProgram(copy, (size, pluginTypes, netTypes) => {
      for (const t of [...pluginTypes, ...netTypes]) assert.equal(t.startsWith(BLOCK), false, `${size}: ${t}`);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
