// Large bodies streamed through the HTTP plug-in (fetch → fetch_send → fetch_read_body in
// pieces) from the real console page, against a server on 127.0.0.1:5199 that writes as
// fast as the loopback takes it:
//   1. the program's peak RSS while the page reads one 200 MB body (and drops each piece),
//      against its RSS when idle just before: the plug-in keeps at most a few MiB of a body;
//   2. 50 bodies of 100 MB in a row: how many completed, and how many reads waited longer
//      than a stall limit (10 s) before they answered or were given up (a stall).
//
// Needs the test build and the e2e npm packages. From the repository's root:
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
//   ORVO_BINARY=$PWD/build/src/orvo xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
//   node bench/plugin_stream_bench.mjs [streams=50] [stream-MB=100] [peak-MB=200]
//
// Port 5199 must be free. The figures are printed; nothing is asserted.
import fs from 'node:fs';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { consoleStarted, launch } from '../tests/e2e/harness.mjs';

const STREAMS = Number(process.argv[2] ?? 50);
const STREAM_MB = Number(process.argv[3] ?? 100);
const PEAK_MB = Number(process.argv[4] ?? 200);
const STALL_MS = 10000;
const MB = 1000 * 1000;

// /bytes/<n>: n bytes, written in 4 MiB blocks as fast as the socket drains.
const block = Buffer.alloc(4 * 1024 * 1024, 0x5a);
const server = http.createServer((req, res) => {
  const size = Number(new URL(req.url, 'http://localhost:5199/').pathname.split('/')[2]);
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size });
  let left = size;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) return;
    }
    res.end();
  };
  res.on('drain', pump);
  pump();
});
await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });

const status = (pid, key) => {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]) / 1024;  // MiB
};

const app = await launch();
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 30 * 60 * 1000 });
  await consoleStarted(driver);
  const pid = app.pid();

  // Runs in the page: `count` bodies of `size` bytes one after another, each piece dropped
  // once counted; every read raced against the stall limit.
  const stream = (size, count) => driver.executeAsyncScript(function (url, size, count, stallMs, done) {
    import('/js/orvo.js').then(async (orvo) => {
      const result = { completed: 0, stalls: 0, bytes: 0, ms: 0, errors: [] };
      const t0 = performance.now();
      for (let i = 0; i < count; i += 1) {
        let got = 0;
        try {
          const r = await orvo.httpFetch(url);
          const pieces = r.chunks();
          for (;;) {
            let timer;
            const stalled = new Promise((resolve) => { timer = setTimeout(() => resolve('stall'), stallMs); });
            const next = await Promise.race([pieces.next(), stalled]);
            clearTimeout(timer);
            if (next === 'stall') {
              result.stalls += 1;
              await r.cancel().catch(() => {});
              break;
            }
            if (next.done) break;
            got += next.value.length;
          }
        } catch (e) {
          result.errors.push(String(e && e.message || e));
        }
        result.bytes += got;
        if (got === size) result.completed += 1;
      }
      result.ms = performance.now() - t0;
      return result;
    }).then(done, (e) => done({ error: String(e && e.message || e) }));
  }, `http://localhost:5199/bytes/${size}`, size, count, STALL_MS);

  await stream(MB, 3);  // warm-up: client, pool and page code
  await sleep(1000);
  const idle = status(pid, 'VmRSS');
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');  // VmHWM starts again from VmRSS
  const peakRun = await stream(PEAK_MB * MB, 1);
  const peak = status(pid, 'VmHWM');
  if (peakRun.error) throw new Error(peakRun.error);

  const run = await stream(STREAM_MB * MB, STREAMS);
  if (run.error) throw new Error(run.error);
  const rows = [
    {
      case: `one ${PEAK_MB} MB body`,
      'idle RSS MiB': idle.toFixed(1),
      'peak RSS MiB': peak.toFixed(1),
      'peak - idle MiB': (peak - idle).toFixed(1),
      completed: `${peakRun.completed} of 1`,
      stalls: peakRun.stalls,
      'MB/s': (peakRun.bytes / MB / (peakRun.ms / 1000)).toFixed(0),
    },
    {
      case: `${STREAMS} bodies of ${STREAM_MB} MB in a row`,
      'idle RSS MiB': '',
      'peak RSS MiB': status(pid, 'VmHWM').toFixed(1),
      'peak - idle MiB': (status(pid, 'VmHWM') - idle).toFixed(1),
      completed: `${run.completed} of ${STREAMS}`,
      stalls: run.stalls,
      'MB/s': (run.bytes / MB / (run.ms / 1000)).toFixed(0),
    },
  ];
  console.table(rows);
  for (const e of [...peakRun.errors, ...run.errors].slice(0, 5)) console.log(`error: ${e}`);
} finally {
  await app.stop();
  server.closeAllConnections();
  server.close();
}
