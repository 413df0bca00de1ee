// The framework's access check on plug-in commands, in the real program: granted keys
// reach their plug-in, others are refused.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { invoke, launch } from './harness.mjs';

let app;
before(async () => { app = await launch(); });
after(async () => { await app?.stop(); });

test('granted plug-in commands pass the access check and reach the plug-in', async () => {
  assert.deepEqual(await invoke(app.driver, 'plugin:window|is_maximized', {}), { ok: true, value: false });
  assert.deepEqual(await invoke(app.driver, 'plugin:webview|set_webview_zoom', { value: 1 }), { ok: true, value: null });
  // The updater answers with its own text (an update that was never offered).
  assert.deepEqual(await invoke(app.driver, 'plugin:updater|install', { id: 1 }),
    { ok: false, error: 'there is no update with the id 1; check first' });
});

test('plug-in commands without a grant are refused before any plug-in sees them', async () => {
  for (const key of ['plugin:process|exit', 'plugin:window|close', 'plugin:window|set_title',
    'plugin:opener|open_path', 'plugin:webview|print', 'plugin:nothing|here', 'plugin:http']) {
    assert.deepEqual(await invoke(app.driver, key, {}),
      { ok: false, error: `${key} not allowed: the window "main" has no grant for it` }, key);
  }
});

test('the program\'s own commands need no entry in the table', async () => {
  const echo = await invoke(app.driver, '__test_echo', { a: 1 });
  assert.equal(echo.ok, true);
  assert.deepEqual(echo.value.payload, { a: 1 });
});
