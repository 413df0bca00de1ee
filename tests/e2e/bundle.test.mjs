// Web bundles in the real program: a usable bundle named by `current` is what the window
// shows, with nothing from the embedded set; and the page's diary reaches "log.jsonl".
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { consoleStarted, launch, tempDir } from './harness.mjs';

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app-src/dist-desktop');
const embeddedBuiltAt = JSON.parse(fs.readFileSync(path.join(dist, 'version.json'), 'utf8')).builtAt;
const env = (dataHome) => ({ XDG_DATA_HOME: dataHome, ORVO_WEB_OTA_BASE: 'http://127.0.0.1:9/desktop-web' });
const webDir = (dataHome) => path.join(dataHome, 'app.orvovelmar.desktop', 'web');

// Writes bundle `files` (path → text) with its ".orvo-manifest.json" into "b" of a fresh
// data folder and names it `current`; returns the folder and the bundle's version id.
function prepareBundle(files) {
  const manifest = { v: 1, commit: 'e2e0b0d1e0000000000000000000000000000001', builtAt: embeddedBuiltAt + 60000, minShell: '1.0.0', files: {} };
  const id = `${manifest.builtAt}-${manifest.commit.slice(0, 9)}`;
  const dataHome = tempDir();
  const root = path.join(webDir(dataHome), 'b', id);
  for (const [name, text] of Object.entries(files)) {
    const bytes = Buffer.from(text);
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), bytes);
    manifest.files[name] = { h: crypto.createHash('sha256').update(bytes).digest('hex'), s: bytes.length };
  }
  fs.writeFileSync(path.join(root, '.orvo-manifest.json'), JSON.stringify(manifest));
  const state = { current: id, previous: null, trial: null, trial_launched: false, bad: [], last_bad_reason: null };
  fs.writeFileSync(path.join(webDir(dataHome), 'state.json'), JSON.stringify(state, null, 2));
  return { dataHome, id };
}

function journal(dataHome) {
  return fs.readFileSync(path.join(webDir(dataHome), 'log.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function pageFetch(driver, paths) {
  return driver.executeAsyncScript(function (paths, done) {
    Promise.all(paths.map((p) => fetch(p, { cache: 'no-store' }).then(async (r) => ({ status: r.status, text: await r.text() }))))
      .then(done, (e) => done(String(e)));
  }, paths);
}

test('the bundle named by current is served in place of the embedded set', async () => {
  const index = '<!doctype html><html><head><meta charset="utf-8"><title>ORVO bundle e2e</title>' +
    '<script src="js/bundle.js"></script></head><body><p id="who">served from the bundle</p></body></html>\n';
  const script = 'window.__bundleRan = document.currentScript.src;\n';
  const { dataHome, id } = prepareBundle({ 'index.html': index, 'js/bundle.js': script });
  const stateBefore = fs.readFileSync(path.join(webDir(dataHome), 'state.json'), 'utf8');
  const app = await launch({ env: env(dataHome) });
  try {
    const { driver } = app;
    assert.equal(await driver.getCurrentUrl(), 'orvo://localhost/index.html');
    await driver.wait(async () => (await driver.getTitle()) === 'ORVO bundle e2e', 10000, 'the bundle page did not load');
    const page = await driver.executeScript('return { ran: window.__bundleRan, console: typeof window.orvoConsole, who: document.getElementById("who").textContent }');
    assert.deepEqual(page, { ran: 'orvo://localhost/js/bundle.js', console: 'undefined', who: 'served from the bundle' });

    // Files the bundle has come from it; files only the embedded set has are not found, and
    // the look-up's last resort "index.html" is the bundle's own too. The bundle's
    // manifest is never served from the bundle.
    const cases = [
      ['/index.html', index],
      ['/js/bundle.js', script],
      ['/version.json', index],
      ['/css/console.css', index],
      ['/js/console.js', index],
      ['/.orvo-manifest.json', index],
    ];
    const served = await pageFetch(driver, cases.map(([p]) => p));
    cases.forEach(([p, want], i) => {
      assert.equal(served[i].status, 200, p);
      assert.equal(served[i].text, want, p);
    });

    const launchLine = journal(dataHome).find((e) => e.ev === 'launch');
    assert.ok(launchLine, 'a "launch" line');
    assert.equal(launchLine.active, id);
    assert.equal(fs.readFileSync(path.join(webDir(dataHome), 'state.json'), 'utf8'), stateBefore, 'state.json is left as it was');
  } finally {
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});

test('the console page\'s web_note lands in log.jsonl and comes back through web_log', async () => {
  const dataHome = tempDir();
  const app = await launch({ env: env(dataHome) });
  try {
    const { driver } = app;
    await consoleStarted(driver);
    const detail = 'from the console, with ü and "quotes"';
    assert.deepEqual(await driver.executeAsyncScript(function (detail, done) {
      window.orvoConsole.note('e2e-note!', detail).then(done);
    }, detail), { ok: true, value: null });

    const lines = fs.readFileSync(path.join(webDir(dataHome), 'log.jsonl'), 'utf8').split('\n').filter(Boolean);
    const line = lines.find((l) => JSON.parse(l).ev === 'page_e2enote');
    assert.ok(line, `no page_e2enote line in:\n${lines.join('\n')}`);
    const entry = JSON.parse(line);
    assert.deepEqual(Object.keys(entry), ['active', 'd', 'ev', 'gen', 't']);
    assert.deepEqual({ ...entry, t: 0 }, { active: null, d: { detail }, ev: 'page_e2enote', gen: 0, t: 0 });

    const log = await driver.executeAsyncScript(function (done) { window.orvoConsole.log(3).then(done); });
    assert.equal(log.ok, true);
    assert.deepEqual(log.value.at(-1), entry);

    // The journal panel shows it once refreshed.
    await driver.executeScript('document.getElementById("log-refresh").click()');
    await driver.wait(() => driver.executeScript(
      'return [...document.querySelectorAll("#log-body tr td:nth-child(2)")].some((td) => td.textContent === "page_e2enote")'),
    10000, 'the journal panel does not show the note');
  } finally {
    await app.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});
