// Trial bundles in the real program: the status record as the page receives it, a trial
// picked at start-up and one launched by "web_apply", each confirmed by "web_ready".
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { invoke, launch, tempDir } from './harness.mjs';

const STATUS_KEYS = ['running', 'shell', 'waiting', 'on_trial', 'current', 'bad', 'gen', 'last_bad_reason'];

function webDir(dataHome) {
  return path.join(dataHome, 'app.orvovelmar.desktop', 'web');
}

// A complete bundle newer than the embedded set, whose page is titled `title`; gives its id.
function stageBundle(web, builtAt, commit, title) {
  const id = `${builtAt}-${commit.slice(0, 9)}`;
  const root = path.join(web, 'b', id);
  fs.mkdirSync(root, { recursive: true });
  const index = `<!doctype html><title>${title}</title><p>${title}</p>`;
  fs.writeFileSync(path.join(root, 'index.html'), index);
  const manifest = { v: 1, commit, builtAt, minShell: '1.0.0', files: { 'index.html': { h: '0'.repeat(64), s: index.length } } };
  fs.writeFileSync(path.join(root, '.orvo-manifest.json'), JSON.stringify(manifest));
  return id;
}

function writeState(web, state) {
  fs.mkdirSync(web, { recursive: true });
  fs.writeFileSync(path.join(web, 'state.json'),
    JSON.stringify({ current: null, previous: null, trial: null, trial_launched: false, bad: [], last_bad_reason: null, ...state }));
}

const readState = (web) => JSON.parse(fs.readFileSync(path.join(web, 'state.json'), 'utf8'));

async function status(driver) {
  const r = await invoke(driver, 'web_status');
  assert.equal(r.ok, true, r.error);
  return r.value;
}

// The keys as the page sees them (the WebDriver reply does not keep an object's order).
async function statusKeys(driver) {
  return driver.executeAsyncScript(function (done) {
    window.__ORVO_IPC__.invoke('web_status', {}).then((v) => done(Object.keys(v)), (e) => done(String(e)));
  });
}

test('web_status reaches the page with its keys in order', async () => {
  const app = await launch();
  try {
    assert.deepEqual(await statusKeys(app.driver), STATUS_KEYS);
    const s = await status(app.driver);
    assert.deepEqual(s, { running: 'built-in', shell: '1.2.1', waiting: null, on_trial: false, current: null, bad: [], gen: 0, last_bad_reason: null });
  } finally {
    await app.stop();
  }
});

test('a trial picked at start-up and one launched by web_apply are confirmed by web_ready', async () => {
  const dataHome = tempDir();
  const web = webDir(dataHome);
  const first = stageBundle(web, 1900000000000, 'aaaaaaaaaaaaaaaa', 'bundle A');
  writeState(web, { trial: first });
  const app = await launch({ env: { XDG_DATA_HOME: dataHome } });
  try {
    assert.equal(await app.driver.getTitle(), 'bundle A');
    let s = await status(app.driver);
    assert.equal(s.running, first);
    assert.equal(s.on_trial, true);
    assert.equal(s.gen, 0);

    const missing = await invoke(app.driver, 'web_ready', {});
    assert.equal(missing.ok, false);
    assert.match(missing.error, /gen/);
    assert.deepEqual(await invoke(app.driver, 'web_ready', { gen: 0 }), { ok: true, value: first });
    assert.equal(readState(web).current, first);

    // A next bundle staged behind the program's back (update.test.mjs stages through the
    // program): "web_status" shows the State the program wrote, "web_apply" reads the file.
    const second = stageBundle(web, 1900000000001, 'bbbbbbbbbbbbbbbb', 'bundle B');
    writeState(web, { current: first, trial: second });
    s = await status(app.driver);
    assert.equal(s.waiting, null);
    assert.deepEqual(await invoke(app.driver, 'web_apply'), { ok: true, value: true });
    assert.deepEqual(await invoke(app.driver, 'web_apply'), { ok: true, value: false });
    s = await status(app.driver);
    assert.deepEqual([s.running, s.on_trial, s.gen, s.waiting], [second, true, 1, null]);
    assert.deepEqual(await invoke(app.driver, 'web_ready', { gen: 0 }), { ok: true, value: 'stale page' });
    await app.driver.navigate().refresh();
    assert.equal(await app.driver.getTitle(), 'bundle B');
    assert.deepEqual(await invoke(app.driver, 'web_ready', { gen: 1 }), { ok: true, value: second });
    const state = readState(web);
    assert.deepEqual([state.current, state.previous, state.trial], [second, first, null]);
  } finally {
    await app.stop();
  }
});
