// Starts the real program through WebKitWebDriver and hands back a WebDriver session.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import webdriver from 'selenium-webdriver';
import http from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));

// The program under test: ORVO_BINARY, else the default build folder's.
export const binary = process.env.ORVO_BINARY || path.resolve(here, '../../build/src/orvo');

export function tempDir(prefix = 'orvo-e2e-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(100);
  }
  throw new Error(`WebKitWebDriver did not listen on port ${port}`);
}

// Launches the program with `env` added to this process's environment (XDG_DATA_HOME
// defaults to a fresh folder). Returns { driver, dataHome, stop, kill, pid }.
export async function launch({ env = {}, binary: program = binary, sessionTimeoutMs = 60000 } = {}) {
  const dataHome = env.XDG_DATA_HOME || tempDir();
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    // The bundle service defaults to a closed loopback port: no test reaches the network.
    env: { ...process.env, XDG_DATA_HOME: dataHome, ORVO_WEB_OTA_BASE: 'http://127.0.0.1:9/desktop-web',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1', ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
    detached: true,  // its own process group, so that the program goes with it
  });
  const killAll = (signal) => { try { process.kill(-driverProcess.pid, signal); } catch (_) { /* gone */ } };
  await waitForPort(port, 15000);
  const executor = new http.Executor(new http.HttpClient(`http://127.0.0.1:${port}`));
  const capabilities = new webdriver.Capabilities({
    'webkitgtk:browserOptions': { binary: program, args: [] },
  });
  const driver = webdriver.WebDriver.createSession(executor, capabilities);
  try {
    // The program is started here.
    let timer;
    const timeout = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no WebDriver session within ${sessionTimeoutMs} ms`)), sessionTimeoutMs);
    });
    await Promise.race([driver.getSession(), timeout]).finally(() => clearTimeout(timer));
  } catch (e) {
    killAll('SIGKILL');
    throw e;
  }
  // The program's process ids (WebKitWebDriver's children).
  const programs = () => {
    try {
      return fs.readdirSync(`/proc/${driverProcess.pid}/task`)
        .flatMap((t) => fs.readFileSync(`/proc/${driverProcess.pid}/task/${t}/children`, 'utf8').trim().split(/\s+/))
        .filter(Boolean).map(Number);
    } catch (_) {
      return [];
    }
  };
  const pid = () => {
    const exe = fs.realpathSync(program);
    const ours = programs().filter((p) => { try { return fs.readlinkSync(`/proc/${p}/exe`) === exe; } catch (_) { return false; } });
    if (ours.length !== 1) throw new Error(`WebKitWebDriver runs ${ours.length} copies of ${exe}`);
    return ours[0];
  };
  // Ends the session and waits (bounded) until the program is gone, so that the next
  // start on the same data folder is not taken for a second instance.
  const stop = async () => {
    const running = programs();
    try { await driver.quit(); } catch (_) { /* the program may be gone already */ }
    killAll('SIGTERM');
    const end = Date.now() + 10000;
    const gone = (p) => { try { return fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(' ')[2] === 'Z'; } catch (_) { return true; } };
    while (running.some((p) => !gone(p)) && Date.now() < end) await sleep(50);
    killAll('SIGKILL');
  };
  // Ends the program at once, as a crash or a killed process would.
  const kill = () => killAll('SIGKILL');
  return { driver, dataHome, stop, kill, pid };
}

// Polls `check` every 100 ms until it answers something truthy, which it returns; fails
// after `ms`.
export async function until(what, check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Runs `invoke` in the page and returns {ok, value} or {ok: false, error}.
export async function invoke(driver, command, payload, headers) {
  return driver.executeAsyncScript(function (command, payload, headers, done) {
    let body = payload;
    if (payload && payload.__bytes) body = new Uint8Array(payload.__bytes);
    window.__ORVO_IPC__.invoke(command, body, { headers: headers || {} }).then(
      (value) => done({ ok: true, value: value instanceof ArrayBuffer ? { __bytes: Array.from(new Uint8Array(value)) } : value }),
      (error) => done({ ok: false, error: String(error) }));
  }, command, payload === undefined ? {} : payload, headers || {});
}

// `invoke` that must succeed (its value) or fail (its error text); anything else throws.
export async function invokeOk(driver, command, payload) {
  const reply = await invoke(driver, command, payload);
  if (!reply.ok) throw new Error(`${command}: ${reply.error}`);
  return reply.value;
}
export async function invokeFails(driver, command, payload) {
  const reply = await invoke(driver, command, payload);
  if (reply.ok) throw new Error(`${command} answered ${JSON.stringify(reply.value)}`);
  return reply.error;
}

// Waits until the console page has run its start-up (`window.orvoConsole.started`).
export async function consoleStarted(driver, ms = 15000) {
  await driver.wait(() => driver.executeScript('return !!(window.orvoConsole && window.orvoConsole.started)'), ms,
    'the console page did not define window.orvoConsole');
  await driver.executeAsyncScript(function (done) {
    window.orvoConsole.started.then(() => done(true), () => done(false));
  });
}

// X11 windows of the display whose title is exactly `title`, as hexadecimal ids.
export function x11Windows(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree.split('\n')
    .filter((l) => l.includes(` "${title}": (`))
    .map((l) => l.trim().split(' ')[0]);
}

// Waits for a window titled `title` to appear (true) or not within `ms` (false).
export async function waitForX11Window(title, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (x11Windows(title).length) return true;
    await sleep(100);
  }
  return false;
}

// Cancels GTK dialogs titled `title` (such as the modal "Print" dialog) with Escape,
// sent as real key input to the focused dialog; waits until they are gone.
export async function dismissDialogs(title, ms = 10000) {
  const end = Date.now() + ms;
  for (let ids = x11Windows(title); ids.length; ids = x11Windows(title)) {
    if (Date.now() > end) throw new Error(`the ${title} dialog did not close: ${ids.join(', ')}`);
    try {
      execFileSync('xdotool', ['windowfocus', '--sync', ids[0]], { timeout: 3000 });
      execFileSync('xdotool', ['key', '--clearmodifiers', 'Escape'], { timeout: 3000 });
    } catch (e) {
      if (e.code === 'ENOENT') throw new Error('closing dialogs needs xdotool (scripts/install-deps.sh installs it)');
      // otherwise the window may have gone meanwhile
    }
    await sleep(200);
  }
}
