// One program per user and data folder, and the ways it ends: a second start on the same
// data folder raises the first window and leaves at once without touching the store; the
// usual termination signals close the window as the user would (its state is saved).
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import { binary, consoleStarted, launch, tempDir, x11Windows } from './harness.mjs';

const appDir = (dataHome) => path.join(dataHome, 'app.orvovelmar.desktop');

// A session bus of the test's own; gives { address, stop }.
async function sessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    daemon.on('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { address, stop: () => daemon.kill('SIGTERM') };
}

async function until(check, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(100);
  }
  throw new Error(`timed out: ${what}`);
}

const alive = (pid) => { try { process.kill(pid, 0); return true; } catch (_) { return false; } };
const focusedWindow = () => Number(execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim());
const rootWindow = () => Number(/Window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-root'], { encoding: 'utf8' }))[1]);

test('a second start on the same data folder raises the first window and exits 0 without touching the store', async () => {
  const bus = await sessionBus();
  const dataHome = tempDir();
  const env = { XDG_DATA_HOME: dataHome, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await launch({ env });
  try {
    await consoleStarted(app.driver);  // the page has journalled its own start
    await until(() => x11Windows('ORVO').length === 1, 10000, 'the window "main"');
    const main = Number(x11Windows('ORVO')[0]);
    const store = ['state.json', 'log.jsonl'].map((f) => path.join(appDir(dataHome), 'web', f));
    const before = store.map((f) => [fs.readFileSync(f, 'utf8'), fs.statSync(f).mtimeMs]);
    execFileSync('xdotool', ['windowfocus', String(rootWindow())]);
    assert.notEqual(focusedWindow(), main);

    const second = spawnSync(binary, [], { env: { ...process.env, ...env }, encoding: 'utf8', timeout: 20000 });
    assert.equal(second.status, 0, second.stderr);
    assert.deepEqual(store.map((f) => [fs.readFileSync(f, 'utf8'), fs.statSync(f).mtimeMs]), before);
    await until(() => focusedWindow() === main, 5000, 'the first window to take the focus');
    assert.equal(x11Windows('ORVO').length, 1);

    // Another data folder is another program.
    const other = spawn(binary, [], { env: { ...process.env, ...env, XDG_DATA_HOME: tempDir() }, stdio: 'ignore' });
    try {
      await until(() => x11Windows('ORVO').length === 2, 15000, 'a second window for another data folder');
    } finally {
      other.kill('SIGKILL');
    }
  } finally {
    await app.stop();
    bus.stop();
  }
});

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} closes the window as a user would, so its state is saved`, async () => {
    const dataHome = tempDir();
    const app = await launch({ env: { XDG_DATA_HOME: dataHome } });
    const stateFile = path.join(appDir(dataHome), '.window-state.json');
    try {
      const pid = app.pid();
      assert.equal(fs.existsSync(stateFile), false);
      process.kill(pid, signal);
      await until(() => !alive(pid) || fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(' ')[2] === 'Z', 10000,
        `the program to end on ${signal}`);
      const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
      assert.deepEqual([saved.main.width, saved.main.height], [1400, 900]);
    } finally {
      await app.stop();
    }
  });
}
