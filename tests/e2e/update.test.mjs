// The road of a web bundle in the real program: published to a loopback bundle service,
// checked, staged, applied by the console page, confirmed — or rolled back by the watchdog,
// or marked bad at the next start when the program ended before the page confirmed it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { binary, consoleStarted, launch, tempDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = path.resolve(path.dirname(binary), '..');
const publisher = path.join(buildDir, 'tools', 'orvo-publish');
const signingKey = path.join(buildDir, 'test-keys', 'bundle-signing.pem');
const consoleDir = path.resolve(here, '../../app-src/dist-desktop');
const embeddedBuiltAt = JSON.parse(fs.readFileSync(path.join(consoleDir, 'version.json'), 'utf8')).builtAt;

// A bundle service on 127.0.0.1 serving whatever `publish` last wrote under /desktop-web.
let service;
let served;
before(async () => {
  service = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = served && url.pathname.startsWith('/desktop-web/') && path.join(served, url.pathname.slice(13));
    if (file && !file.includes('..') && fs.existsSync(file) && fs.statSync(file).isFile()) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(fs.readFileSync(file));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
});
after(() => service.close());

const base = () => `http://127.0.0.1:${service.address().port}/desktop-web`;

// Publishes `folder` as the bundle `builtAt` and returns its version id.
function publish(folder, builtAt) {
  const out = tempDir('orvo-bundle-');
  const commit = 'e2e' + String(builtAt).padStart(37, '0');
  const run = spawnSync(publisher, ['publish', folder, out, '--key', signingKey, '--commit', commit,
    '--built-at', String(builtAt), '--min-shell', '1.0.0'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  served = out;
  return `${builtAt}-${commit.slice(0, 9)}`;
}

// The console page itself, with a version of its own: a page that confirms its start.
function reportingBundle(builtAt) {
  const dir = tempDir('orvo-web-');
  fs.cpSync(consoleDir, dir, { recursive: true });
  const version = JSON.parse(fs.readFileSync(path.join(dir, 'version.json'), 'utf8'));
  fs.writeFileSync(path.join(dir, 'version.json'), JSON.stringify({ ...version, version: 'e2e-new', builtAt }));
  return dir;
}

// A page that never reports "web_ready".
function silentBundle(builtAt) {
  const dir = tempDir('orvo-web-');
  fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>ORVO</title><p id="silent">silent bundle</p>');
  fs.writeFileSync(path.join(dir, 'version.json'), JSON.stringify({ version: 'silent', builtAt }));
  return dir;
}

const webDir = (dataHome) => path.join(dataHome, 'app.orvovelmar.desktop', 'web');
const readState = (dataHome) => JSON.parse(fs.readFileSync(path.join(webDir(dataHome), 'state.json'), 'utf8'));
const journal = (dataHome) => fs.readFileSync(path.join(webDir(dataHome), 'log.jsonl'), 'utf8')
  .split('\n').filter(Boolean).map((line) => JSON.parse(line));

async function until(what, fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (_) { /* the page may be reloading */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

const pageIs = (driver, script) => driver.executeScript(script);

// Opens the console with no idle delay, asks for an update and lets the page apply it.
async function checkAndApply(driver) {
  await driver.get('orvo://localhost/index.html?idle=0');
  await consoleStarted(driver);
  const reply = await driver.executeAsyncScript(function (done) {
    window.orvoConsole.invoke('web_update_check').then(done);
  });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

test('a newer bundle is checked, staged, applied by the page and confirmed', async () => {
  const id = publish(reportingBundle(embeddedBuiltAt + 1000), embeddedBuiltAt + 1000);
  const app = await launch({ env: { ORVO_WEB_OTA_BASE: base() } });
  try {
    const result = await checkAndApply(app.driver);
    assert.match(result, /staged/i);
    // The reloaded page is the new bundle: it reports its start with generation 1.
    await until('the new bundle to confirm its start', () => pageIs(app.driver,
      'const r = window.orvoConsole && window.orvoConsole.readyReply; return !!(r && r.ok && r.gen === 1);'), 30000);
    const ready = await pageIs(app.driver, 'return window.orvoConsole.readyReply');
    assert.equal(ready.gen, 1);
    assert.equal(ready.value, id);
    const version = await app.driver.executeAsyncScript(function (done) {
      fetch('version.json').then((r) => r.json()).then((v) => done(v.version), (e) => done(String(e)));
    });
    assert.equal(version, 'e2e-new');
    const state = readState(app.dataHome);
    assert.equal(state.current, id);
    assert.equal(state.trial, null);
    assert.equal(state.trial_launched, false);
    const events = journal(app.dataHome).map((e) => e.ev);
    for (const ev of ['launch', 'check', 'apply', 'ready']) assert.ok(events.includes(ev), `${ev} in ${events}`);
  } finally {
    await app.stop();
  }
});

test('a trial that never confirms is rolled back after 90 seconds in front', { timeout: 180000 }, async () => {
  const id = publish(silentBundle(embeddedBuiltAt + 2000), embeddedBuiltAt + 2000);
  const app = await launch({ env: { ORVO_WEB_OTA_BASE: base(), ORVO_TRIAL_ANY_WINDOW: '1' } });
  try {
    await checkAndApply(app.driver);
    await until('the silent bundle to be served', () => pageIs(app.driver, "return !!document.getElementById('silent')"), 20000);
    const launched = Date.now();
    const state = await until('the watchdog to mark the trial bad', () => {
      const s = readState(app.dataHome);
      return s.bad.includes(id) ? s : null;
    }, 150000);
    assert.ok(Date.now() - launched >= 85000, 'rolled back only after the counted seconds');
    assert.equal(state.trial, null);
    assert.match(state.last_bad_reason, /no start signal within 90s in front/);
    // The page was reloaded into the embedded console.
    await until('the embedded page to come back', () => pageIs(app.driver, 'return !!window.orvoConsole'), 20000);
    assert.ok(journal(app.dataHome).some((e) => e.ev === 'watchdog_bad'));
  } finally {
    await app.stop();
  }
});

test('a trial the program ended on before its start was confirmed is marked bad at the next start', async () => {
  const id = publish(silentBundle(embeddedBuiltAt + 3000), embeddedBuiltAt + 3000);
  const dataHome = tempDir();
  const first = await launch({ env: { XDG_DATA_HOME: dataHome, ORVO_WEB_OTA_BASE: base() } });
  try {
    await checkAndApply(first.driver);
    await until('the silent bundle to be served', () => pageIs(first.driver, "return !!document.getElementById('silent')"), 20000);
    assert.equal(readState(dataHome).trial_launched, true);
  } finally {
    first.kill();
  }
  await sleep(500);
  const second = await launch({ env: { XDG_DATA_HOME: dataHome } });
  try {
    await consoleStarted(second.driver);
    const state = readState(dataHome);
    assert.ok(state.bad.includes(id), JSON.stringify(state));
    assert.equal(state.trial, null);
    const launchLine = journal(dataHome).filter((e) => e.ev === 'launch').at(-1);
    assert.equal(launchLine.active, null);
  } finally {
    await second.stop();
  }
});
