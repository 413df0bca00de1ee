// The shell console page in the real program: loaded from the embedded set, and its invoke
// client reaching each of the shell's seventeen commands.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { consoleStarted, dismissDialogs, launch, tempDir, waitForX11Window } from './harness.mjs';

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app-src/dist-desktop');

let app;
const folders = [];
before(async () => {
  // Nothing may leave the machine or land in real folders: the bundle service is a closed
  // local port, the temporary and home folders are fresh ones, and the system bus (where a
  // consent prompt would be asked for) is a socket that does not exist.
  folders.push(tempDir(), tempDir());
  app = await launch({
    env: {
      ORVO_WEB_OTA_BASE: 'http://127.0.0.1:9/desktop-web',
      TMPDIR: folders[0],
      HOME: folders[1],
      DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${path.join(folders[0], 'no-system-bus')}`,
    },
  });
  await app.driver.manage().setTimeouts({ script: 30000 });
  await consoleStarted(app.driver);
});
after(async () => {
  await app?.stop();
  for (const dir of folders) fs.rmSync(dir, { recursive: true, force: true });
});

// Fetches paths of the page's origin from the page; the body as text.
async function pageFetch(paths) {
  return app.driver.executeAsyncScript(function (paths, done) {
    Promise.all(paths.map((p) => fetch(p, { cache: 'no-store' }).then(async (r) => ({ status: r.status, text: await r.text() }))))
      .then(done, (e) => done(String(e)));
  }, paths);
}

test('the console page comes from the embedded set: its URL, files, script and style', async () => {
  const { driver } = app;
  assert.equal(await driver.getCurrentUrl(), 'orvo://localhost/index.html');
  assert.equal(await driver.getTitle(), 'ORVO');

  const files = ['index.html', 'version.json', 'js/orvo.js', 'js/console.js', 'js/protocols.js', 'js/commands.js', 'css/console.css'];
  const served = await pageFetch(files.map((f) => `/${f}`));
  files.forEach((f, i) => {
    assert.equal(served[i].status, 200, f);
    assert.equal(served[i].text, fs.readFileSync(path.join(dist, f), 'utf8'), `${f} is the shipped file`);
  });

  const page = await driver.executeScript(function () {
    const style = (el) => getComputedStyle(el);
    return {
      cards: document.querySelectorAll('#commands article.card').length,
      idle: document.getElementById('idle-delay').textContent,
      version: document.getElementById('page-version').textContent,
      background: style(document.documentElement).backgroundColor,
      bodyMargin: style(document.body).margin,
      panelRadius: style(document.querySelector('.panel')).borderRadius,
      printReplaced: !/\[native code\]/.test(Function.prototype.toString.call(window.print)),
    };
  });
  assert.equal(page.cards, 17, 'the script built one card per command');
  assert.equal(page.idle, '30 s');
  const version = JSON.parse(fs.readFileSync(path.join(dist, 'version.json'), 'utf8'));
  assert.equal(page.version, `page ${version.version} (${version.commit.slice(0, 9)}, built ${version.date})`);
  assert.equal(page.background, 'rgb(244, 245, 247)', 'console.css applies');
  assert.equal(page.bodyMargin, '0px');
  assert.equal(page.panelRadius, '8px');
  assert.equal(page.printReplaced, true, 'window.print is routed to the shell');
});

const EMAIL = 'owner@example.com';
const REASON = 'end-to-end test';
const COMMANDS = [
  ['web_status', {}],
  ['web_update_check', {}],
  ['web_apply', {}],
  ['web_ready', { gen: 0 }],
  ['web_log', { lines: 5 }],
  ['web_note', { ev: 'e2e_dispatch' }],
  ['net_fetch', {}],
  ['save_file', {}],
  ['print_page', {}],
  ['can_verify_owner', {}],
  ['verify_owner', { reason: REASON }],
  ['sa_key_status', { email: EMAIL }],
  ['sa_key_create', { email: EMAIL, reason: REASON }],
  ['sa_key_sign', { email: EMAIL, challenge: 'challenge-1', reason: REASON }],
  ['sa_key_delete', { email: EMAIL }],
  ['google_desktop_ready', {}],
  ['google_desktop_sign_in', {}],
];

test('every one of the seventeen commands answers its call exactly once', async () => {
  // All calls at once; each reply is recorded with the number of times its promise settled.
  const records = await app.driver.executeAsyncScript(function (commands, done) {
    const records = commands.map(([name]) => ({ name, settled: 0, reply: null }));
    commands.forEach(([name, payload], i) => {
      const settle = (reply) => { records[i].settled += 1; records[i].reply = reply; };
      window.orvoConsole.invoke(name, payload).then(settle, (e) => settle({ thrown: String(e) }));
    });
    const end = Date.now() + 20000;
    (function poll() {
      const open = records.some((r) => r.settled === 0);
      if (open && Date.now() < end) return setTimeout(poll, 50);
      setTimeout(() => done(records), 300);  // time for a second answer to show
    })();
  }, COMMANDS);

  const pending = records.filter((r) => r.settled === 0).map((r) => r.name);
  assert.deepEqual(pending, [], 'calls that got no answer');
  for (const { name, settled, reply } of records) {
    assert.equal(settled, 1, `${name} settled ${settled} times`);
    assert.equal(typeof reply.ok, 'boolean', `${name}: ${JSON.stringify(reply)}`);
    if (!reply.ok) {
      assert.equal(typeof reply.error, 'string', name);
      assert.notEqual(reply.error, '', name);
      assert.notEqual(reply.error, `Command ${name} not found`, `${name} reached the dispatcher`);
    }
  }
  const byName = Object.fromEntries(records.map((r) => [r.name, r.reply]));
  assert.deepEqual(byName.save_file, { ok: false, error: 'expected file bytes' });
  assert.deepEqual(byName.print_page, { ok: true, value: null });
  assert.equal(byName.web_log.ok, true);
  // Without a consent prompt the owner cannot be verified; no device key exists.
  assert.deepEqual(byName.can_verify_owner, { ok: true, value: false });
  assert.deepEqual(byName.verify_owner, { ok: true, value: false });
  assert.deepEqual(byName.sa_key_status, { ok: true, value: false });
  assert.deepEqual(byName.sa_key_delete, { ok: true, value: false });
  assert.deepEqual(byName.sa_key_sign, { ok: false, error: 'no key on this Mac' });
  assert.deepEqual(byName.sa_key_create, { ok: false, error: 'cancelled' });
  assert.ok(Array.isArray(byName.web_log.value));
  // print_page opened the web view's modal print dialog; cancel it.
  assert.equal(await waitForX11Window('Print'), true, 'the print dialog opened');
  await dismissDialogs('Print');
});

test('a name that is not one of the commands is rejected as not found', async () => {
  const names = ['web_statuz', 'WEB_STATUS', 'web_statu', 'web_status_', 'print', 'net_fetch2'];
  const replies = await app.driver.executeAsyncScript(function (names, done) {
    Promise.all(names.map((n) => window.orvoConsole.invoke(n))).then(done);
  }, names);
  replies.forEach((reply, i) => assert.deepEqual(reply, { ok: false, error: `Command ${names[i]} not found` }));
});

test('the framework card\'s probes of the core groups answer', async () => {
  const results = await app.driver.executeAsyncScript(function (done) {
    const names = ['app', 'event', 'image', 'path', 'webview', 'window'];
    Promise.all(names.map((n) => window.orvoConsole.runGroup(n))).then((all) => done(Object.fromEntries(names.map((n, i) => [n, all[i]]))));
  });
  for (const [group, calls] of Object.entries(results))
    for (const call of calls) assert.equal(call.ok, true, `${group}: ${call.key}: ${call.error}`);
  assert.equal(results.app[0].value, 'ORVO');
  assert.deepEqual(results.image[1].value, { width: 2, height: 1 });
  assert.ok(await app.driver.findElement({ id: 'group-menu' }));
});
