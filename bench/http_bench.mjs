// The page's ways to make an HTTP request, measured from the real console page against one
// keep-alive server on 127.0.0.1:5199: the network bridge ("net_fetch"), the HTTP plug-in
// (fetch → fetch_send → fetch_read_body in pieces) and the page's own fetch() as the
// reference. Cases: a 1 MiB and a 20 MiB body, and the latency of small requests one at a
// time. The ways take turns within each round (interleaved rounds), so that a change in the
// machine's load touches all of them alike; the medians over the rounds are printed.
//
// Needs the test build and the e2e npm packages. From the repository's root:
//
//   WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
//   ORVO_BINARY=$PWD/build/src/orvo xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
//   node bench/http_bench.mjs [rounds=7] [busy-cores=0]
//
// With busy-cores > 0 that many processes spin beside the program while it runs (a CPU
// load; they end with the benchmark). Port 5199 must be free.
import { fork } from 'node:child_process';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { consoleStarted, launch } from '../tests/e2e/harness.mjs';

if (process.argv[2] === '--spin') {
  const until = Date.now() + Number(process.argv[3]);
  while (Date.now() < until) Math.sqrt(Math.random());
  process.exit(0);
}

const ROUNDS = Number(process.argv[2] ?? 7);
const BUSY = Number(process.argv[3] ?? 0);
const BASE = 'http://localhost:5199/';
const MiB = 1024 * 1024;
const SMALL_COUNT = 100;

const bodies = new Map();
for (const size of [MiB, 20 * MiB]) {
  const b = Buffer.alloc(size);
  for (let i = 0; i + 4 <= b.length; i += 4) b.writeUInt32LE((i * 2654435761) >>> 0, i);
  bodies.set(`/bytes/${size}`, b);
}
const small = Buffer.from('{"ok":true,"items":[1,2,3],"text":"a small API answer of about a hundred bytes........"}');

const server = http.createServer((req, res) => {
  const body = bodies.get(req.url) ?? small;
  // CORS headers, so that the page's own fetch from orvo://localhost may read the answers.
  res.writeHead(200, {
    'content-type': 'application/octet-stream',
    'content-length': body.length,
    'access-control-allow-origin': '*',
    'cache-control': 'no-store',
  });
  res.end(body);
});
server.keepAliveTimeout = 60000;
await new Promise((resolve, reject) => { server.once('error', reject); server.listen(5199, '127.0.0.1', resolve); });

const spinners = [];
for (let i = 0; i < BUSY; i += 1) {
  spinners.push(fork(fileURLToPath(import.meta.url), ['--spin', String(30 * 60 * 1000)], { stdio: 'ignore' }));
}

const app = await launch();
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 300000 });
  await consoleStarted(driver);

  // Runs in the page: `count` requests of `path` one after another by `how`; checks each
  // body's length and answers the elapsed milliseconds.
  const run = (how, path, count, size) => driver.executeAsyncScript(function (how, url, count, size, done) {
    import('/js/orvo.js').then(async (orvo) => {
      const one = {
        fetch: async () => (await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength,
        net_fetch: async () => (await orvo.netFetch(url)).body.length,
        plugin: async () => (await (await orvo.httpFetch(url)).bytes()).length,
      }[how];
      const t0 = performance.now();
      for (let i = 0; i < count; i += 1) {
        const got = await one();
        if (got !== size) throw new Error(`${how}: ${got} bytes, expected ${size}`);
      }
      return performance.now() - t0;
    }).then((ms) => done({ ms }), (e) => done({ error: String(e && e.message || e) }));
  }, how, BASE + path.replace(/^\//, ''), count, size);

  const cases = [
    { label: '1 MiB body', path: `/bytes/${MiB}`, count: 1, size: MiB },
    { label: '20 MiB body', path: `/bytes/${20 * MiB}`, count: 1, size: 20 * MiB },
    { label: `small request (${SMALL_COUNT} in a row)`, path: '/small', count: SMALL_COUNT, size: small.length },
  ];
  const ways = ['fetch', 'net_fetch', 'plugin'];
  const times = new Map();
  for (const c of cases) for (const how of ways) await run(how, c.path, Math.min(c.count, 5), c.size);  // warm-up
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const c of cases) {
      // The order of the ways turns with each round.
      for (let k = 0; k < ways.length; k += 1) {
        const how = ways[(k + round) % ways.length];
        const r = await run(how, c.path, c.count, c.size);
        if (r.error) throw new Error(r.error);
        const key = `${c.label}|${how}`;
        if (!times.has(key)) times.set(key, []);
        times.get(key).push(r.ms / c.count);
      }
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const rows = [];
  for (const c of cases) {
    const refs = times.get(`${c.label}|fetch`);
    const ref = median(refs);
    for (const how of ways) {
      const all = times.get(`${c.label}|${how}`);
      const ms = median(all);
      // Each round's time against fetch() in the same round: min / median / max.
      const paired = all.map((t, i) => t / refs[i]).sort((a, b) => a - b);
      rows.push({
        case: c.label,
        via: how,
        'median ms': ms.toFixed(c.count > 1 ? 3 : 1),
        'MB/s': c.count > 1 ? '' : (c.size / 1e6 / (ms / 1000)).toFixed(0),
        'vs fetch()': (ms / ref).toFixed(2),
        'paired min/med/max': [paired[0], median(paired), paired[paired.length - 1]].map((x) => x.toFixed(2)).join(' / '),
      });
    }
  }
  console.log(`${ROUNDS} interleaved rounds, ${BUSY} busy cores beside the program`);
  console.table(rows);
} finally {
  await app.stop();
  for (const s of spinners) s.kill();
  server.closeAllConnections();
  server.close();
}
