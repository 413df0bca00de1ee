// File export and printing from the console page in the real program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { consoleStarted, dismissDialogs, invoke, launch, tempDir, waitForX11Window, x11Windows } from './harness.mjs';

let app;
let tmp;
let home;
before(async () => {
  tmp = tempDir();
  home = tempDir();
  app = await launch({ env: { TMPDIR: tmp, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
  await app.driver.manage().setTimeouts({ script: 20000 });
  await consoleStarted(app.driver);
});
after(async () => {
  await app?.stop();
  for (const dir of [tmp, home]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const previews = () => path.join(tmp, 'ORVO previews');

test('"selftest" exports into the previews folder, answers the path and opens nothing', async () => {
  const { driver } = app;
  const windowsBefore = x11Windows('ORVO').length;
  // Text and every byte value, through the console's own export helper.
  const replies = await driver.executeAsyncScript(function (done) {
    const all = new Uint8Array(256).map((_, i) => i);
    Promise.all([
      window.orvoConsole.saveFile('Tour plan ü.txt', 'selftest', 'Zeile 1 – ü\r\nline 2\n'),
      window.orvoConsole.saveFile('Tour plan ü.txt', 'selftest', ''),
      window.orvoConsole.saveFile('bytes.bin', 'selftest', all),
      // The mode is matched exactly: this one is a download, and HOME has no Downloads.
      window.orvoConsole.saveFile('loud.txt', 'SELFTEST', 'x'),
    ]).then(done);
  });
  const wanted = [
    ['Tour plan ü.txt', Buffer.from('Zeile 1 – ü\r\nline 2\n')],
    ['Tour plan ü (2).txt', Buffer.alloc(0)],
    ['bytes.bin', Buffer.from(Array.from({ length: 256 }, (_, i) => i))],
  ];
  assert.deepEqual(replies.pop(), { ok: false, error: `cannot write ${path.join(home, 'Downloads', 'loud.txt')}: No such file or directory` });
  replies.forEach((reply, i) => {
    const [name, bytes] = wanted[i];
    assert.deepEqual(reply, { ok: true, value: path.join(previews(), name) });
    assert.deepEqual(fs.readFileSync(reply.value), bytes, name);
  });

  // The console's own "Export sample" button.
  await driver.executeScript('document.getElementById("export-sample").click()');
  await driver.wait(() => driver.executeScript('return document.getElementById("out-export-sample").dataset.state === "ok"'), 10000);
  const shown = await driver.executeScript('return document.getElementById("out-export-sample").textContent');
  assert.equal(shown, JSON.stringify(path.join(previews(), 'ORVO selftest.txt'), null, 2));
  assert.match(fs.readFileSync(JSON.parse(shown), 'utf8'), /^ORVO shell console self-test\nwritten \d{4}-\d\d-\d\dT[\d:.]+Z\n$/);

  assert.deepEqual(fs.readdirSync(previews()).sort(), ['ORVO selftest.txt', 'Tour plan ü (2).txt', 'Tour plan ü.txt', 'bytes.bin']);
  assert.equal(fs.existsSync(path.join(home, 'Downloads')), false, 'nothing went to the download folder');
  assert.equal(x11Windows('ORVO').length, windowsBefore, 'no window opened');
});

test('print_page answers null, opens the print dialog and never runs the page\'s window.print', async () => {
  const { driver } = app;
  // A spy around whatever window.print is now; print_page must not reach it.
  const reply = await driver.executeAsyncScript(function (done) {
    window.__consolePrint = window.print;
    window.__printCalls = 0;
    window.print = function () { window.__printCalls += 1; return window.__consolePrint.apply(this, arguments); };
    window.orvoConsole.invoke('print_page').then(done);
  });
  assert.deepEqual(reply, { ok: true, value: null });
  assert.equal(await waitForX11Window('Print'), true, 'the print dialog opened');
  // The modal dialog blocks neither the page's scripts nor its commands.
  assert.equal(await driver.executeScript('return window.__printCalls'), 0);
  assert.deepEqual((await invoke(driver, '__test_echo', { still: 'answering' })).value.payload, { still: 'answering' });
  await dismissDialogs('Print');

  // The console's window.print, from its button, goes to print_page: one dialog, and the
  // result shown is print_page's null.
  await driver.executeScript('window.print = window.__consolePrint; document.getElementById("window-print").click()');
  await driver.wait(() => driver.executeScript('return document.getElementById("out-print_page").dataset.state !== "idle"'), 10000);
  assert.deepEqual(await driver.executeScript('const o = document.getElementById("out-print_page"); return [o.dataset.state, o.textContent]'), ['ok', 'null']);
  assert.equal(await waitForX11Window('Print'), true);
  await sleep(300);
  assert.equal(x11Windows('Print').length, 1, 'exactly one print dialog');
  await dismissDialogs('Print');
  assert.equal(await driver.executeScript('return 6 * 7'), 42);
});
