// The framework's plug-ins in the real program: the window-state file across two starts,
// the opener's scope (with the test build's recording opener), the HTTP plug-in's scope.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import { invoke, launch, tempDir } from './harness.mjs';

const stateFile = (dataHome) => path.join(dataHome, 'app.orvovelmar.desktop', '.window-state.json');

async function waitForFile(file, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (fs.existsSync(file)) return true;
    await sleep(100);
  }
  return false;
}

test('the window state is saved when the window closes and restored at the next start', async () => {
  const dataHome = tempDir();
  let app = await launch({ env: { XDG_DATA_HOME: dataHome } });
  try {
    assert.deepEqual(await invoke(app.driver, 'plugin:window-state|filename', {}),
      { ok: true, value: '.window-state.json' });
    await app.driver.close();  // the page's window closes: the plug-in saves it
    assert.ok(await waitForFile(stateFile(dataHome)), 'no .window-state.json after the window closed');
  } finally {
    await app.stop();
  }
  const saved = JSON.parse(fs.readFileSync(stateFile(dataHome), 'utf8'));
  assert.equal(saved.main.width, 1400);
  assert.equal(saved.main.height, 900);
  assert.equal(saved.main.maximized, false);

  // A second start restores it: a saved size of 1000x700 comes back as the window's size.
  saved.main.width = 1000;
  saved.main.height = 700;
  fs.writeFileSync(stateFile(dataHome), JSON.stringify(saved));
  app = await launch({ env: { XDG_DATA_HOME: dataHome } });
  try {
    const size = await app.driver.executeScript('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(size, [1000, 700]);
    assert.deepEqual(await invoke(app.driver, 'plugin:window-state|save_window_state', {}), { ok: true, value: null });
    const again = JSON.parse(fs.readFileSync(stateFile(dataHome), 'utf8'));
    assert.deepEqual([again.main.width, again.main.height], [1000, 700]);
  } finally {
    await app.stop();
  }
});

test('the opener opens links inside its scope and refuses the others', async () => {
  const log = path.join(tempDir(), 'opener.log');
  const app = await launch({ env: { ORVO_TEST_OPENER_LOG: log } });
  try {
    const refused = await invoke(app.driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.deepEqual(refused, { ok: false,
      error: 'the opener may not open file:///etc/passwd: only mailto:, tel:, http:// and https:// links are allowed' });
    assert.deepEqual(await invoke(app.driver, 'plugin:opener|open_url', { url: 'https://example.test/a' }),
      { ok: true, value: null });
    // The page script sends a click on a link that targets a new window to the opener.
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.href = 'mailto:crew@example.test'; a.target = '_blank'; a.textContent = 'mail';
      document.body.appendChild(a); a.click();`);
    const end = Date.now() + 10000;
    while (Date.now() < end && !(fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('mailto:'))) await sleep(100);
    assert.deepEqual(fs.readFileSync(log, 'utf8').trim().split('\n'),
      ['open_url https://example.test/a', 'open_url mailto:crew@example.test']);
  } finally {
    await app.stop();
  }
});
