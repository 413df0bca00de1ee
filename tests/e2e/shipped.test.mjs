// The program as it ships never lets a WebDriver take control of it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { launch } from './harness.mjs';

const shipped = process.env.ORVO_RELEASE_BINARY;

test('the shipped build refuses automation', { skip: !shipped && 'ORVO_RELEASE_BINARY is not set (scripts/test.sh sets it)' }, async () => {
  await assert.rejects(launch({ binary: shipped, sessionTimeoutMs: 10000 }));
});
