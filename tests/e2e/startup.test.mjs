// How start-up ends when it cannot go on: exit code 101 and the reason on standard error.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import { binary, tempDir } from './harness.mjs';

function start(env) {
  const base = { ...process.env, XDG_DATA_HOME: tempDir() };
  delete base.DISPLAY;
  delete base.WAYLAND_DISPLAY;
  return spawnSync(binary, [], { env: { ...base, ...env }, encoding: 'utf8', timeout: 20000 });
}

test('with no display at all the program stops with code 101 and says why', () => {
  const run = start({});
  assert.equal(run.status, 101);
  assert.equal(run.stderr, 'error while running ORVO: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set\n');
});

test('with a display that cannot be reached the program names it', () => {
  const run = start({ DISPLAY: ':4711' });
  assert.equal(run.status, 101);
  assert.equal(run.stderr, 'error while running ORVO: cannot open the display :4711\n');
});

test('a failing context build ends with code 101 before any window exists', () => {
  // The display is reachable here, so only the context can stop start-up.
  const run = start({ DISPLAY: process.env.DISPLAY, ORVO_TEST_FAIL_CONTEXT: '1' });
  assert.equal(run.status, 101);
  assert.match(run.stderr, /context creation failed on request of the test build\n/);
  assert.match(run.stderr, /the generated application context failed during its creation\n$/);
  assert.doesNotMatch(run.stderr, /error while running ORVO/);
});

test('a failing setup hook ends the loop and hands its error to the program', () => {
  const run = spawnSync(process.env.ORVO_SETUP_FAILS, [], {
    env: { ...process.env, XDG_DATA_HOME: tempDir() },
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, 'run failed: the hook refuses\n');
});
