// The network bridge ("net_fetch") from the real console page against the page's own fetch
// of the same server, which is the floor: many small requests, then one large body.
//
// Needs the test build (cmake -DORVO_TEST_BUILD=ON) and the e2e npm packages
// (tests/e2e/node_modules, see scripts/install-deps.sh). Run from the repository's root:
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
//   ORVO_BINARY=$PWD/build/src/orvo xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
//   node bench/net_bridge_bench.mjs [small-count] [large-MiB]
//
// (defaults 500 and 20). The server listens on 127.0.0.1:5199, the bridge reaches it as
// http://localhost:5199/; port 5199 must be free. The figures are printed as a table.
import http from 'node:http';
import { consoleStarted, launch } from '../tests/e2e/harness.mjs';

const SMALL_COUNT = Number(process.argv[2] ?? 500);
const LARGE_BYTES = Number(process.argv[3] ?? 20) * 1024 * 1024;
const BASE = 'http://localhost:5199/';

const small = Buffer.from('{"ok":true,"items":[1,2,3],"text":"a small API answer of about a hundred bytes........"}');
const large = Buffer.alloc(LARGE_BYTES);
for (let i = 0; i < large.length; i += 4) large.writeUInt32LE((i * 2654435761) >>> 0, i);

const server = http.createServer((req, res) => {
  // CORS headers, so that the page's own fetch from orvo://localhost may read the answers.
  const body = req.url.startsWith('/large') ? large : small;
  res.writeHead(200, {
    'content-type': req.url.startsWith('/large') ? 'application/octet-stream' : 'application/json',
    'content-length': body.length,
    'access-control-allow-origin': '*',
    'cache-control': 'no-store',
  });
  res.end(body);
});
await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });

const app = await launch();
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 300000 });
  await consoleStarted(driver);

  // Runs in the page: `count` requests of `path` by `how` ("bridge" or "fetch"), `parallel`
  // at a time; checks each body's length and answers the elapsed milliseconds.
  const run = (how, path, count, parallel, size) => driver.executeAsyncScript(function (how, url, count, parallel, size, done) {
    import('/js/orvo.js').then(async (orvo) => {
      const one = how === 'bridge'
        ? async () => (await orvo.netFetch(url)).body.length
        : async () => (await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength;
      let next = 0;
      const worker = async () => {
        while (next < count) {
          next += 1;
          const got = await one();
          if (got !== size) throw new Error(`${how}: ${got} bytes, expected ${size}`);
        }
      };
      const t0 = performance.now();
      await Promise.all(Array.from({ length: parallel }, worker));
      return performance.now() - t0;
    }).then((ms) => done({ ms }), (e) => done({ error: String(e && e.message || e) }));
  }, how, BASE + path, count, parallel, size);

  const rows = [];
  const measure = async (label, path, count, parallel, size, repeat) => {
    for (const how of ['fetch', 'bridge']) {
      await run(how, path, Math.min(count, 20), Math.min(parallel, 4), size);  // warm-up
      const times = [];
      for (let i = 0; i < repeat; i += 1) {
        const r = await run(how, path, count, parallel, size);
        if (r.error) throw new Error(r.error);
        times.push(r.ms);
      }
      times.sort((a, b) => a - b);
      const ms = times[Math.floor(times.length / 2)];
      rows.push({ case: label, via: how, 'median ms': ms.toFixed(1), 'per request ms': (ms / count).toFixed(3), 'requests/s': (count / (ms / 1000)).toFixed(0), 'MB/s': ((size * count) / 1e6 / (ms / 1000)).toFixed(1) });
    }
  };
  await measure(`${SMALL_COUNT} small, one at a time`, 'small', SMALL_COUNT, 1, small.length, 3);
  await measure(`${SMALL_COUNT} small, 8 at a time`, 'small', SMALL_COUNT, 8, small.length, 3);
  await measure(`1 body of ${LARGE_BYTES / 1024 / 1024} MiB`, 'large', 1, 1, large.length, 5);
  console.table(rows);
} finally {
  await app.stop();
  server.closeAllConnections();
  server.close();
}
