// Program updates from the page: a per-user (tar) install of the test build checks a loopback
// endpoint, downloads a tar package signed by orvo-publish with progress events, installs it
// and restarts into the new version (orvo-next, which reports a higher version in its own
// "launch" journal line); a tampered package is refused and the old program keeps running.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';
import { binary, invoke, launch, tempDir } from './harness.mjs';

const buildDir = path.resolve(path.dirname(binary), '..');
const nextBinary = path.join(path.dirname(binary), 'orvo-next');
const publisher = path.join(buildDir, 'tools', 'orvo-publish');
const secretKey = path.join(buildDir, 'test-keys', 'updater-secret.pem');
const launcher = path.join(buildDir, 'packaging', 'launchers', 'orvo');
const privateDir = path.join('lib', 'app.orvovelmar.desktop');

// A per-user install of `program` below <home>/.local, as the tar package lays it out: the
// program in its version folder, "current" naming that folder, and the launcher bin/orvo.
function installTree(prefix, program, version) {
  const folder = path.join(prefix, privateDir, version);
  fs.mkdirSync(path.join(prefix, 'bin'), { recursive: true });
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(launcher, path.join(prefix, 'bin', 'orvo'));
  fs.chmodSync(path.join(prefix, 'bin', 'orvo'), 0o755);
  fs.copyFileSync(program, path.join(folder, 'orvo'));
  fs.chmodSync(path.join(folder, 'orvo'), 0o755);
  fs.writeFileSync(path.join(folder, 'package-kind'), 'tar\n');
  fs.writeFileSync(path.join(prefix, privateDir, 'current'), `${version}\n`);
}

// The program file that the launcher starts now.
function currentProgram(prefix) {
  const version = fs.readFileSync(path.join(prefix, privateDir, 'current'), 'utf8').trim();
  return path.join(prefix, privateDir, version, 'orvo');
}

// The update package and its endpoint JSON, signed with the test build's updater key.
function makePackage(dir, url) {
  const tree = path.join(dir, 'tree');
  installTree(tree, nextBinary, '1.2.2');
  const pkg = path.join(dir, 'orvo-1.2.2.tar.gz');
  execFileSync('tar', ['-czf', pkg, '-C', tree, '.']);
  execFileSync(publisher, ['update-sign', pkg, '--key', secretKey, '--version', '1.2.2', '--url', url,
    '--notes', 'e2e', '--pub-date', '2026-12-16T10:00:00Z']);
  return { pkg, json: fs.readFileSync(`${pkg}.json`, 'utf8') };
}

// The update endpoint on 127.0.0.1:5198 (the test build's UpdaterSettings).
async function serve(json, packageBytes) {
  const queries = [];
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/desktop-update')) {
      queries.push(req.url);
      res.writeHead(200, { 'content-type': 'application/json' }).end(json);
    } else if (req.url === '/orvo-1.2.2.tar.gz') {
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': packageBytes.length }).end(packageBytes);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(5198, '127.0.0.1', resolve));
  return { queries, close: () => new Promise((resolve) => server.close(resolve)) };
}

function launches(dataHome) {
  const file = path.join(dataHome, 'app.orvovelmar.desktop', 'web', 'log.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.ev === 'launch');
}

async function startInstalled(dir) {
  const prefix = path.join(dir, 'home', '.local');
  installTree(prefix, binary, '1.2.1');
  const dataHome = path.join(dir, 'data');
  const app = await launch({ binary: path.join(prefix, 'bin', 'orvo'), env: { XDG_DATA_HOME: dataHome } });
  await app.driver.wait(() => app.driver.executeScript('return !!window.__ORVO_IPC__'), 15000);
  await app.driver.executeScript(`window.__progress = [];
    window.__ORVO_IPC__.listen('updater-download-progress', (p) => window.__progress.push(p));`);
  return { app, prefix, dataHome };
}

test('check, download with progress, install and restart into the new version', async () => {
  const dir = tempDir('orvo-e2e-update-');
  const { pkg, json } = makePackage(dir, 'http://127.0.0.1:5198/orvo-1.2.2.tar.gz');
  const bytes = fs.readFileSync(pkg);
  const endpoint = await serve(json, bytes);
  const { app, prefix, dataHome } = await startInstalled(dir);
  try {
    const { driver } = app;
    const checked = await invoke(driver, 'plugin:updater|check');
    assert.equal(checked.ok, true, checked.error);
    assert.equal(checked.value.current_version, '1.2.1');
    assert.equal(checked.value.version, '1.2.2');
    assert.equal(checked.value.date, '2026-12-16T10:00:00Z');
    assert.equal(checked.value.notes, 'e2e');
    assert.match(endpoint.queries[0], /^\/desktop-update\?current=1\.2\.1&target=linux&arch=\w+$/);

    const downloaded = await invoke(driver, 'plugin:updater|download', { id: checked.value.id });
    assert.equal(downloaded.ok, true, downloaded.error);
    assert.equal(downloaded.value.bytes, bytes.length);
    await driver.wait(async () => {
      const p = await driver.executeScript('return window.__progress');
      return p.length > 0 && p[p.length - 1].downloaded === bytes.length;
    }, 10000, 'no final progress event');
    const progress = await driver.executeScript('return window.__progress');
    assert.ok(progress.length >= 2, JSON.stringify(progress));
    for (const p of progress) assert.equal(p.total, bytes.length);
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i].downloaded >= progress[i - 1].downloaded);

    const installed = await invoke(driver, 'plugin:updater|install', { id: checked.value.id });
    assert.equal(installed.ok, true, installed.error);
    assert.deepEqual(fs.readFileSync(currentProgram(prefix)), fs.readFileSync(nextBinary));
    assert.equal(launches(dataHome).at(-1).d.shell, '1.2.1');

    // The page restarts the program: the new process is the new version.
    await invoke(driver, 'plugin:process|restart').catch(() => {});
    const end = Date.now() + 30000;
    while (Date.now() < end && !launches(dataHome).some((l) => l.d.shell === '1.2.2')) await sleep(200);
    assert.ok(launches(dataHome).some((l) => l.d.shell === '1.2.2'),
      `no launch of 1.2.2: ${JSON.stringify(launches(dataHome))}`);
  } finally {
    await app.stop();
    await endpoint.close();
  }
});

test('a tampered package is refused and the old program still runs', async () => {
  const dir = tempDir('orvo-e2e-update-');
  const { pkg, json } = makePackage(dir, 'http://127.0.0.1:5198/orvo-1.2.2.tar.gz');
  const bytes = fs.readFileSync(pkg);
  bytes[Math.floor(bytes.length / 2)] ^= 0x01;
  const endpoint = await serve(json, bytes);
  const { app, prefix } = await startInstalled(dir);
  try {
    const { driver } = app;
    const checked = await invoke(driver, 'plugin:updater|check');
    assert.equal(checked.ok, true, checked.error);
    const result = await invoke(driver, 'plugin:updater|download_and_install', { id: checked.value.id });
    assert.equal(result.ok, false);
    assert.match(result.error, /is refused, its signature does not verify/);
    assert.match(result.error, /nothing was installed/);
    assert.deepEqual(fs.readFileSync(currentProgram(prefix)), fs.readFileSync(binary));
    const updates = path.join(dir, 'data', 'app.orvovelmar.desktop', 'updates');
    assert.deepEqual(fs.existsSync(updates) ? fs.readdirSync(updates) : [], []);
    // The running program still answers.
    const status = await invoke(driver, 'web_status');
    assert.equal(status.ok, true, status.error);
    assert.equal(status.value.shell, '1.2.1');
  } finally {
    await app.stop();
    await endpoint.close();
  }
});
