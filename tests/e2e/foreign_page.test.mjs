// A page from elsewhere in the program's window: native events and the program's scripts
// never reach it, whatever it defines on its window, and what the application's page had
// registered ends with that page.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { invokeFails, invokeOk, launch, until } from './harness.mjs';

let app;
let server;
let windowManager;

const ok = (command, args) => invokeOk(app.driver, command, args);
const fails = (command, args) => invokeFails(app.driver, command, args);

// The foreign page poses as the application's page: it defines the client the program's
// events are handed to, and records every call of it.
const foreignPage = `<!doctype html><title>elsewhere</title><script>
window.__got = [];
window.__ORVO_IPC__ = {
  dispatch(event, payload) { window.__got.push({ event, payload }); return Promise.resolve(null); },
  invoke() { return Promise.reject('not here'); },
  listen() { return () => {}; },
};
</script><p>foreign page</p>`;

function clientWindow() {
  return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^ORVO$'], { encoding: 'utf8' }).trim().split('\n')[0];
}

// The menu bar entry's accelerator, pressed as real key input.
function pressAccelerator() {
  execFileSync('xdotool', ['windowactivate', '--sync', clientWindow()]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+p']);
}

async function ownPageEvents() {
  return app.driver.executeScript('return window.__seen || []');
}
async function listenInOwnPage() {
  await app.driver.executeAsyncScript(function (done) {
    window.__seen = [];
    window.__ORVO_IPC__.listen('menu_item_activated', (payload) => { window.__seen.push(payload); });
    window.__ORVO_IPC__.emit('__registered', null).then(() => done(true));
  });
}

before(async () => {
  windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  await until('the window manager', () => {
    try {
      return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).includes('window id');
    } catch { return false; }
  });
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(foreignPage);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  app = await launch();
});

after(async () => {
  await app?.stop();
  server?.close();
  windowManager?.kill('SIGTERM');
});

test('a menu accelerator pressed while a foreign page is shown reaches neither it nor the page before', async () => {
  const ping = await ok('plugin:menu|new', { kind: 'item', id: 'ping', text: 'Ping', accelerator: 'CmdOrCtrl+Shift+P' });
  const menu = await ok('plugin:menu|new', { kind: 'menu', items: [ping.rid] });
  await ok('plugin:menu|set_as_window_menu', { rid: menu.rid });
  await listenInOwnPage();
  // Registered by this document: an event listener and an application listener.
  const listener = await ok('plugin:event|listen', { event: 'crew' });
  const appListener = await ok('plugin:app|register_listener', { event: 'close_requested' });
  pressAccelerator();
  await until('the menu event in the own page', async () => (await ownPageEvents()).length === 1);
  assert.deepEqual(await ownPageEvents(), [{ id: 'ping', rid: ping.rid }]);

  await app.driver.get(`http://127.0.0.1:${server.address().port}/`);
  assert.equal(await app.driver.getTitle(), 'elsewhere');
  pressAccelerator();
  pressAccelerator();
  // The menu bar is still there and handles the keys; give an event time to arrive.
  await sleep(1500);
  assert.deepEqual(await app.driver.executeScript('return window.__got'), []);

  // Back through the history to the application's page, a new document: what the one
  // before registered is gone.
  await app.driver.navigate().back();
  assert.equal(await app.driver.getCurrentUrl(), 'orvo://localhost/index.html');
  assert.equal(await app.driver.executeScript('return typeof window.__seen'), 'undefined');
  assert.equal(await fails('plugin:event|unlisten', { event: 'crew', id: listener }),
    `invalid args \`id\` for command \`plugin:event|unlisten\`: there is no listener ${listener} of the event "crew"`);
  assert.equal(await fails('plugin:app|remove_listener', { id: appListener }),
    `invalid args \`id\` for command \`plugin:app|remove_listener\`: there is no application listener ${appListener}`);
  // The new document's own listener hears the accelerator.
  await listenInOwnPage();
  pressAccelerator();
  await until('the menu event in the new page', async () => (await ownPageEvents()).length === 1);
  assert.deepEqual(await ownPageEvents(), [{ id: 'ping', rid: ping.rid }]);
});

test('a reload starts the page without the listeners of the document before', async () => {
  const listener = await ok('plugin:event|listen', { event: 'crew' });
  await app.driver.navigate().refresh();
  assert.equal(await fails('plugin:event|unlisten', { event: 'crew', id: listener }),
    `invalid args \`id\` for command \`plugin:event|unlisten\`: there is no listener ${listener} of the event "crew"`);
});
