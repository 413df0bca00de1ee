// The framework's core command groups from the page, in one program run under a window
// manager (openbox) and a private session bus with a status-notifier watcher of our own.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { invokeFails, invokeOk, launch, tempDir, until } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const watcherBinary = process.env.ORVO_SNI_WATCHER || path.resolve(here, '../../build/tests/e2e/sni_watcher');
const children = [];
let app;
let bus;
let openerLog;
let watcher;

function startChild(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
  child.lines = [];
  let buffered = '';
  child.stdout.on('data', (d) => {
    buffered += d;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    child.lines.push(...parts);
  });
  children.push(child);
  return child;
}

const ok = (command, args) => invokeOk(app.driver, command, args);
const fails = (command, args) => invokeFails(app.driver, command, args);
const gdbus = (...args) => execFileSync('gdbus', ['call', '--address', bus, ...args], { encoding: 'utf8' }).trim();

// Events the page has received, by name.
async function pageEvents(name) {
  return app.driver.executeScript(`return (window.__seen && window.__seen[${JSON.stringify(name)}]) || []`);
}
async function listenInPage(...names) {
  await app.driver.executeAsyncScript(function (names, done) {
    window.__seen = window.__seen || {};
    for (const name of names) {
      if (!window.__seen[name]) window.__ORVO_IPC__.listen(name, (payload) => { window.__seen[name].push(payload); });
      window.__seen[name] = [];
    }
    window.__ORVO_IPC__.emit('__registered', null).then(() => done(true));
  }, names);
}

before(async () => {
  // A session bus of the test's own; the watcher comes later, so that the first tray icon
  // meets a desktop without a status area.
  const daemon = startChild('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {});
  bus = (await until('the session bus', () => daemon.lines[0])).trim();
  startChild('openbox', ['--sm-disable'], {});
  await until('the window manager', () => {
    try {
      return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).includes('window id');
    } catch { return false; }
  });
  openerLog = path.join(tempDir(), 'opener.log');
  app = await launch({ env: { DBUS_SESSION_BUS_ADDRESS: bus, ORVO_TEST_OPENER_LOG: openerLog } });
});

after(async () => {
  await app?.stop();
  for (const child of children) child.kill('SIGTERM');
});

test('app: names, versions, how this copy was installed', async () => {
  assert.equal(await ok('plugin:app|version'), '1.2.1');
  assert.equal(await ok('plugin:app|name'), 'ORVO');
  assert.equal(await ok('plugin:app|identifier'), 'app.orvovelmar.desktop');
  assert.equal(await ok('plugin:app|fw_version'), '1.0.0');
  assert.equal(await ok('plugin:app|bundle_type'), null);  // run from the build folder
  assert.equal(await ok('plugin:app|supports_multiple_windows'), true);
  assert.match(await fails('plugin:app|register_listener', { event: 'resized' }), /the application has no event "resized"/);
  assert.match(await fails('plugin:app|remove_listener', { id: 999 }), /there is no application listener 999/);
});

test('window: queries in physical pixels, monitors, and the maximise toggle', async () => {
  assert.deepEqual(await ok('plugin:window|get_all_windows'), ['main']);
  assert.equal(await ok('plugin:window|title'), 'ORVO');
  const inner = await ok('plugin:window|inner_size');
  const [w, h] = await app.driver.executeScript('return [window.innerWidth, window.innerHeight]');
  assert.deepEqual(inner, { width: w, height: h });
  assert.equal(await ok('plugin:window|scale_factor'), 1);
  const outer = await ok('plugin:window|outer_size');
  assert.ok(outer.width >= inner.width && outer.height >= inner.height, JSON.stringify(outer));
  for (const key of ['inner_position', 'outer_position', 'cursor_position']) {
    const p = await ok(`plugin:window|${key}`);
    assert.ok(Number.isInteger(p.x) && Number.isInteger(p.y), `${key}: ${JSON.stringify(p)}`);
  }
  assert.ok(['light', 'dark'].includes(await ok('plugin:window|theme')));
  const flags = {};
  for (const flag of ['is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_fullscreen', 'is_maximizable',
    'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible']) flags[flag] = await ok(`plugin:window|${flag}`);
  assert.deepEqual(flags, { is_always_on_top: false, is_closable: true, is_decorated: true, is_enabled: true,
    is_fullscreen: false, is_maximizable: true, is_minimizable: true, is_minimized: false, is_resizable: true,
    is_visible: true });
  assert.equal(typeof await ok('plugin:window|is_focused'), 'boolean');

  const monitors = await ok('plugin:window|available_monitors');
  assert.equal(monitors.length, 1);
  assert.deepEqual(monitors[0].size, { width: 1920, height: 1080 });
  assert.deepEqual(monitors[0].position, { x: 0, y: 0 });
  assert.equal(monitors[0].scale_factor, 1);
  assert.ok(monitors[0].work_area.size.width > 0 && typeof monitors[0].name === 'string');
  assert.deepEqual(await ok('plugin:window|current_monitor'), monitors[0]);
  assert.deepEqual(await ok('plugin:window|primary_monitor'), monitors[0]);
  assert.deepEqual(await ok('plugin:window|monitor_from_point', { x: 10, y: 10 }), monitors[0]);
  assert.equal(await ok('plugin:window|monitor_from_point', { x: -5000, y: 10 }), null);
  assert.equal(await fails('plugin:window|monitor_from_point', { x: 'left', y: 1 }),
    'invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: string "left", expected a number');
  assert.equal(await fails('plugin:window|is_visible', { label: 'second' }), 'there is no window with the label "second"');
  for (const key of ['activity_name', 'scene_identifier'])
    assert.equal(await fails(`plugin:window|${key}`), `${key} is not available on this platform`);

  assert.equal(await ok('plugin:window|is_maximized'), false);
  await ok('plugin:window|internal_toggle_maximize');
  await until('the window to be maximised', () => ok('plugin:window|is_maximized'));
  await ok('plugin:window|internal_toggle_maximize');
  await until('the window to be restored', async () => !(await ok('plugin:window|is_maximized')));
});

test('webview: the web views, the zoom, position and size', async () => {
  assert.deepEqual(await ok('plugin:webview|get_all_webviews'), [{ label: 'main', window_label: 'main' }]);
  const size = await ok('plugin:webview|webview_size');
  const before = await app.driver.executeScript('return window.innerWidth');
  assert.equal(size.width, before);
  assert.deepEqual(await ok('plugin:webview|webview_position'), { x: 0, y: 0 });
  await ok('plugin:webview|set_webview_zoom', { value: 2 });
  await until('the page to be zoomed', async () =>
    Math.abs(await app.driver.executeScript('return window.innerWidth') - before / 2) <= 1);
  await ok('plugin:webview|set_webview_zoom', { value: 1 });
  assert.equal(await fails('plugin:webview|set_webview_zoom', { value: 9 }),
    'invalid args `value` for command `plugin:webview|set_webview_zoom`: the zoom must lie between 0.3 and 5');
  assert.match(await fails('plugin:webview|set_webview_zoom', {}), /missing required key value/);
});

test('event: listeners hear emit and emit_to in the order sent, with the payload as given', async () => {
  await listenInPage('crew', 'solo');
  const payloads = [{ n: 1, text: 'ä</script>' }, [1, 2], 'three', null];
  for (const payload of payloads) await ok('plugin:event|emit', { event: 'crew', payload });
  await ok('plugin:event|emit_to', { target: 'main', event: 'solo', payload: { to: 'main' } });
  await until('the events', async () => (await pageEvents('crew')).length === 4);
  assert.deepEqual(await pageEvents('crew'), payloads);
  assert.deepEqual(await pageEvents('solo'), [{ to: 'main' }]);
  assert.equal(await fails('plugin:event|emit_to', { target: 'nowhere', event: 'solo' }),
    'invalid args `target` for command `plugin:event|emit_to`: there is no window or web view with the label "nowhere"');
  assert.match(await fails('plugin:event|listen', { event: 'bad name' }), /an event name is not empty/);
  assert.equal(await fails('plugin:event|unlisten', { event: 'crew', id: 987654 }),
    'invalid args `id` for command `plugin:event|unlisten`: there is no listener 987654 of the event "crew"');
  // A listener removed through the page client hears nothing more.
  const after = await app.driver.executeAsyncScript(function (done) {
    const heard = [];
    const off = window.__ORVO_IPC__.listen('once', (p) => heard.push(p));
    window.__ORVO_IPC__.emit('once', 1).then(() => new Promise((r) => setTimeout(r, 300))).then(() => {
      off();
      return new Promise((r) => setTimeout(r, 300));
    }).then(() => window.__ORVO_IPC__.emit('once', 2)).then(() => new Promise((r) => setTimeout(r, 300)))
      .then(() => done(heard));
  });
  assert.deepEqual(after, [1]);
});

test('path: POSIX rules and the base folders', async () => {
  assert.equal(await ok('plugin:path|join', { paths: ['/a', 'b', '../c'] }), '/a/c');
  assert.equal(await ok('plugin:path|normalize', { path: '/x/./y/../z/' }), '/x/z/');
  assert.equal(await ok('plugin:path|basename', { path: '/x/report.pdf', ext: '.pdf' }), 'report');
  assert.equal(await ok('plugin:path|dirname', { path: '/x/report.pdf' }), '/x');
  assert.equal(await ok('plugin:path|extname', { path: '/x/report.pdf' }), 'pdf');
  assert.equal(await ok('plugin:path|is_absolute', { path: 'x' }), false);
  assert.equal(await ok('plugin:path|resolve', { paths: ['/etc', 'hosts'] }), '/etc/hosts');
  assert.equal(await ok('plugin:path|resolve_directory', { directory: 'app_data' }),
    path.join(app.dataHome, 'app.orvovelmar.desktop'));
  assert.equal(await ok('plugin:path|resolve_directory', { directory: 'app_data', path: 'x/y.json' }),
    path.join(app.dataHome, 'app.orvovelmar.desktop', 'x/y.json'));
  assert.equal(await ok('plugin:path|resolve_directory', { directory: 'resources' }), path.dirname(process.env.ORVO_BINARY
    ? fs.realpathSync(process.env.ORVO_BINARY) : fs.realpathSync(path.resolve(here, '../../build/src/orvo'))));
  assert.match(await fails('plugin:path|resolve_directory', { directory: 'attic' }), /^unknown base folder "attic"/);
  assert.match(await fails('plugin:path|join', { paths: 'a' }), /expected a list of strings/);
});

// A PNG of the repository's icons, and its size.
function samplePng() {
  const file = fs.readdirSync(path.resolve(here, '../../icons')).find((f) => /^group-.*\.png$/.test(f));
  const bytes = fs.readFileSync(path.resolve(here, '../../icons', file));
  return { bytes, width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

test('image and resources: pixels, files, and ids that close frees', async () => {
  const pixels = [255, 0, 0, 255, 0, 0, 255, 128];
  const rid = await ok('plugin:image|new', { rgba: pixels, width: 2, height: 1 });
  assert.deepEqual(await ok('plugin:image|size', { rid }), { width: 2, height: 1 });
  assert.deepEqual(await ok('plugin:image|rgba', { rid }), pixels);
  assert.match(await fails('plugin:image|new', { rgba: [1, 2, 3], width: 2, height: 1 }), /2x1 pixels need 8 bytes, not 3/);

  const png = samplePng();
  const fromBytes = await ok('plugin:image|from_bytes', { bytes: Array.from(png.bytes) });
  assert.deepEqual(await ok('plugin:image|size', { rid: fromBytes }), { width: png.width, height: png.height });
  assert.match(await fails('plugin:image|from_bytes', { bytes: [1, 2, 3, 4] }), /^cannot decode the image/);

  const folder = path.join(app.dataHome, 'app.orvovelmar.desktop');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'logo.png'), png.bytes);
  const fromPath = await ok('plugin:image|from_path', { path: path.join(folder, 'logo.png') });
  assert.deepEqual(await ok('plugin:image|size', { rid: fromPath }), { width: png.width, height: png.height });
  const outside = path.join(tempDir(), 'logo.png');
  fs.writeFileSync(outside, png.bytes);
  assert.match(await fails('plugin:image|from_path', { path: outside }), /reads images only inside the application's folders/);
  fs.symlinkSync(outside, path.join(folder, 'link.png'));  // a link out of the folder is outside too
  assert.match(await fails('plugin:image|from_path', { path: path.join(folder, 'link.png') }), /is outside them/);

  await ok('plugin:resources|close', { rid });
  const gone = `there is no resource with the id ${rid} (it was never made here or is closed)`;
  assert.equal(await fails('plugin:image|size', { rid }), `invalid args \`rid\` for command \`plugin:image|size\`: ${gone}`);
  assert.equal(await fails('plugin:resources|close', { rid }), `invalid args \`rid\` for command \`plugin:resources|close\`: ${gone}`);
});

// The X11 window of the program (the client window inside the window manager's frame).
function clientWindow() {
  return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^ORVO$'], { encoding: 'utf8' }).trim().split('\n')[0];
}

test('menu: a menu bar and a popup built from the page; an activated entry arrives as an event', async () => {
  await listenInPage('menu_item_activated');
  const ping = await ok('plugin:menu|new', { kind: 'item', id: 'ping', text: 'Ping', accelerator: 'CmdOrCtrl+Shift+P' });
  const dark = await ok('plugin:menu|new', { kind: 'check', id: 'dark', text: 'Dark', checked: false });
  const sub = await ok('plugin:menu|new', { kind: 'submenu', id: 'view', text: 'View', items: [dark.rid] });
  const menu = await ok('plugin:menu|new', { kind: 'menu', id: 'bar', items: [ping.rid] });
  await ok('plugin:menu|append', { rid: menu.rid, items: [sub.rid] });
  assert.deepEqual(await ok('plugin:menu|items', { rid: menu.rid }),
    [{ rid: ping.rid, id: 'ping', kind: 'item' }, { rid: sub.rid, id: 'view', kind: 'submenu' }]);
  assert.deepEqual(await ok('plugin:menu|get', { rid: menu.rid, id: 'dark' }), { rid: dark.rid, id: 'dark', kind: 'check' });
  assert.equal(await ok('plugin:menu|get', { rid: menu.rid, id: 'nothing' }), null);
  await ok('plugin:menu|set_text', { rid: ping.rid, text: 'Ping!' });
  assert.equal(await ok('plugin:menu|text', { rid: ping.rid }), 'Ping!');
  assert.equal(await ok('plugin:menu|is_enabled', { rid: ping.rid }), true);
  assert.equal(await ok('plugin:menu|is_checked', { rid: dark.rid }), false);
  assert.match(await fails('plugin:menu|is_checked', { rid: ping.rid }), /an item has no check mark/);
  assert.match(await fails('plugin:menu|set_accelerator', { rid: ping.rid, accelerator: 'Hyper+Q' }), /unknown modifier "hyper"/);
  assert.match(await fails('plugin:menu|append', { rid: sub.rid, items: [sub.rid] }), /cannot sit inside itself/);
  assert.match(await fails('plugin:menu|new', { kind: 'knob' }), /unknown kind "knob"/);
  for (const key of ['set_as_windows_menu_for_nsapp', 'set_as_help_menu_for_nsapp'])
    assert.equal(await fails(`plugin:menu|${key}`, { rid: menu.rid }), `${key} is not available on this platform`);

  const before = await app.driver.executeScript('return window.innerHeight');
  assert.equal(await ok('plugin:menu|set_as_window_menu', { rid: menu.rid }), null);
  await until('the menu bar', async () => (await app.driver.executeScript('return window.innerHeight')) < before);
  // The menu bar entry's accelerator, pressed as real key input.
  execFileSync('xdotool', ['windowactivate', '--sync', clientWindow()]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+p']);
  await until('the menu event', async () => (await pageEvents('menu_item_activated')).length === 1);
  assert.deepEqual(await pageEvents('menu_item_activated'), [{ id: 'ping', rid: ping.rid }]);

  // A popup at a point of the window; its first entry is just below and right of it.
  const popup = await ok('plugin:menu|new', { kind: 'menu', items: [dark.rid] });
  await ok('plugin:menu|popup', { rid: popup.rid, at: { x: 200, y: 200 } });
  await sleep(300);
  execFileSync('xdotool', ['mousemove', '--window', clientWindow(), '215', '210', 'click', '1']);
  await until('the popup event', async () => (await pageEvents('menu_item_activated')).length === 2);
  assert.deepEqual((await pageEvents('menu_item_activated'))[1], { id: 'dark', rid: dark.rid, checked: true });
  assert.equal(await ok('plugin:menu|is_checked', { rid: dark.rid }), true);

  // Closing the menu takes the menu bar away.
  await ok('plugin:resources|close', { rid: menu.rid });
  await until('the menu bar to go', async () => (await app.driver.executeScript('return window.innerHeight')) === before);
});

test('tray: no status area, then an icon registered on the watcher, with its events', async () => {
  assert.match(await fails('plugin:tray|new', { id: 'early' }), /^the desktop has no status area: no org.kde.StatusNotifierWatcher/);
  watcher = startChild(watcherBinary, [], { DBUS_SESSION_BUS_ADDRESS: bus });
  await until('the watcher', () => watcher.lines.includes('ready'));

  await listenInPage('tray_event', 'menu_item_activated');
  const icon = await ok('plugin:image|new', { rgba: Array(4 * 4 * 4).fill(200), width: 4, height: 4 });
  const quit = await ok('plugin:menu|new', { kind: 'item', id: 'tray-hello', text: 'Hello' });
  const menu = await ok('plugin:menu|new', { kind: 'menu', items: [quit.rid] });
  const tray = await ok('plugin:tray|new', { id: 'main-tray', icon, tooltip: 'ORVO tip', title: 'ORVO', menu: menu.rid });
  assert.equal(tray.id, 'main-tray');
  assert.equal(await ok('plugin:tray|get_by_id', { id: 'main-tray' }), tray.rid);
  assert.equal(await ok('plugin:tray|get_by_id', { id: 'none' }), null);
  assert.match(await fails('plugin:tray|new', { id: 'main-tray' }), /already a tray icon with the id "main-tray"/);

  const line = await until('the registration', () => watcher.lines.find((l) => l.startsWith('registered ')));
  const [, sender, objectPath] = line.split(' ');
  const property = (name) => gdbus('--dest', sender, '--object-path', objectPath,
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
  assert.match(property('Id'), /'main-tray'/);
  assert.match(property('ToolTip'), /'ORVO tip'/);
  assert.match(property('Status'), /'Active'/);
  assert.match(property('IconPixmap'), /\(4, 4, /);
  await ok('plugin:tray|set_tooltip', { rid: tray.rid, tooltip: 'changed' });
  assert.match(property('ToolTip'), /'changed'/);
  await ok('plugin:tray|set_visible', { rid: tray.rid, visible: false });
  assert.match(property('Status'), /'Passive'/);
  await ok('plugin:tray|set_visible', { rid: tray.rid, visible: true });

  gdbus('--dest', sender, '--object-path', objectPath, '--method', 'org.kde.StatusNotifierItem.Activate', '3', '4');
  await until('the tray event', async () => (await pageEvents('tray_event')).length === 1);
  assert.deepEqual(await pageEvents('tray_event'),
    [{ type: 'click', button: 'left', position: { x: 3, y: 4 }, id: 'main-tray', rid: tray.rid }]);

  // The menu, as a host reads and clicks it.
  const menuPath = property('Menu').match(/'([^']+)'/)[1];
  const layout = gdbus('--dest', sender, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
  assert.match(layout, /'label': <'Hello'>/);
  const itemId = layout.match(/\(\d+, \{[^}]*\}, \[<\((\d+), \{[^}]*'label': <'Hello'>/)[1];
  gdbus('--dest', sender, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', itemId, 'clicked', '<0>', '0');
  await until('the tray menu event', async () => (await pageEvents('menu_item_activated')).length === 1);
  assert.deepEqual(await pageEvents('menu_item_activated'), [{ id: 'tray-hello', rid: quit.rid }]);

  await ok('plugin:tray|remove_by_id', { id: 'main-tray' });
  assert.equal(await ok('plugin:tray|get_by_id', { id: 'main-tray' }), null);
  assert.match(await fails('plugin:tray|set_title', { rid: tray.rid, title: 'x' }), /there is no resource with the id/);
});

test('tray: the icon file lies in a folder of its own, never written through a planted link, and goes with the icon', async () => {
  const shared = tempDir('orvo-shared-');
  const victim = path.join(tempDir(), 'bashrc');
  fs.writeFileSync(victim, 'export KEEP=1\n');
  const image = await ok('plugin:image|new', { rgba: Array(4 * 4 * 4).fill(90), width: 4, height: 4 });
  // Links to the victim under every name the icon's file could get next in the shared folder.
  const pid = app.pid();
  for (let rid = image + 1; rid <= image + 4; rid++)
    for (let n = 1; n <= 4; n++) fs.symlinkSync(victim, path.join(shared, `orvo-tray-${pid}-${rid}-${n}.png`));
  const planted = fs.readdirSync(shared).length;
  const folders = (dir) => fs.readdirSync(dir).filter((f) => fs.lstatSync(path.join(dir, f)).isDirectory());
  const pngs = (dir) => fs.readdirSync(dir).filter((f) => f.endsWith('.png'));

  const tray = await ok('plugin:tray|new', { id: 'file-tray', icon: image, temp_dir_path: shared });
  assert.equal(fs.readFileSync(victim, 'utf8'), 'export KEEP=1\n');
  const [own] = folders(shared);
  assert.match(own, /^orvo-tray-/);
  assert.equal(fs.statSync(path.join(shared, own)).mode & 0o777, 0o700);
  const [first] = pngs(path.join(shared, own));
  assert.ok(first, 'the icon file is written');
  // Hosts find it by its name in its folder.
  const line = await until('the registration',
    () => watcher.lines.find((l) => l.startsWith('registered ') && l.endsWith(`/StatusNotifierItem/${tray.rid}`)));
  const [, sender, objectPath] = line.split(' ');
  const property = (name) => gdbus('--dest', sender, '--object-path', objectPath,
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', name);
  assert.equal(property('IconThemePath'), `(<'${path.join(shared, own)}'>,)`);
  assert.equal(property('IconName'), `(<'${first.slice(0, -4)}'>,)`);

  // A folder that cannot be used is an error, and no icon is made.
  const file = path.join(shared, 'plain-file');
  fs.writeFileSync(file, '');
  for (const [folder, why] of [[path.join(shared, 'missing'), 'No such file or directory'], [file, 'Not a directory']])
    assert.equal(await fails('plugin:tray|new', { id: 'other-tray', icon: image, temp_dir_path: folder }),
      `cannot write the tray icon's file in the folder "${folder}": ${why}`);
  assert.equal(await ok('plugin:tray|get_by_id', { id: 'other-tray' }), null);

  // A new icon replaces the file; an unusable folder changes nothing; another folder takes it.
  const second = await ok('plugin:image|new', { rgba: Array(4 * 4 * 4).fill(30), width: 4, height: 4 });
  await ok('plugin:tray|set_icon', { rid: tray.rid, icon: second });
  assert.equal(pngs(path.join(shared, own)).length, 1);
  assert.notEqual(pngs(path.join(shared, own))[0], first);
  assert.match(await fails('plugin:tray|set_temp_dir_path', { rid: tray.rid, path: file }), /: Not a directory$/);
  assert.equal(pngs(path.join(shared, own)).length, 1);
  const elsewhere = tempDir('orvo-shared-');
  await ok('plugin:tray|set_temp_dir_path', { rid: tray.rid, path: elsewhere });
  assert.deepEqual(folders(shared), []);
  assert.equal(pngs(path.join(elsewhere, folders(elsewhere)[0])).length, 1);

  await ok('plugin:tray|remove_by_id', { id: 'file-tray' });
  assert.deepEqual(folders(elsewhere), []);
  assert.equal(fs.readdirSync(shared).length, planted + 1);  // the links and the plain file, nothing of ours
  assert.equal(fs.readFileSync(victim, 'utf8'), 'export KEEP=1\n');
});

test('refusals of the capability table still hold', async () => {
  for (const key of ['plugin:window|close', 'plugin:window|set_title', 'plugin:window|minimize', 'plugin:process|exit',
    'plugin:opener|open_path', 'plugin:webview|print']) {
    assert.equal(await fails(key, {}), `${key} not allowed: the window "main" has no grant for it`);
  }
});

test('app: a close request reaches the listening page before the window closes', async () => {
  await ok('plugin:app|register_listener', { event: 'close_requested' });
  await app.driver.executeScript(`
    window.__ORVO_IPC__.listen('close_requested', (p) =>
      window.__ORVO_IPC__.invoke('plugin:opener|open_url', { url: 'https://example.test/closing/' + p.label }));`);
  await app.driver.executeAsyncScript('window.__ORVO_IPC__.emit("__registered", null).then(arguments[0])');
  execFileSync('xdotool', ['windowactivate', '--sync', clientWindow()]);
  execFileSync('xdotool', ['key', '--clearmodifiers', 'alt+F4']);  // the window manager's close
  await until('the page to answer the close request', () =>
    fs.existsSync(openerLog) && fs.readFileSync(openerLog, 'utf8').includes('closing/main'));
  await until('the window to close', () => {
    try { return !clientWindow(); } catch { return true; }
  });
});
