// Start-up, memory, IPC and asset serving of ORVO against bench/floor_shell, in interleaved
// rounds (floor, ORVO, floor, ORVO …) on the display this process is given. Both programs
// show bench/page/index.html (ORVO from its embedded set); the page reports its first
// frame, the driver samples memory then, and the page times its IPC loops and asset
// fetches. Prints markdown table rows: median (min–max) of each side and the ratio.
//
//   node bench/startup_bench.mjs <orvo> <floor_shell> <page.html> <rounds> [decode.json]
//
// decode.json is Google Benchmark's JSON output of embedded_assets_bench: serving an asset
// up to WebKit's buffer against decoding (or reading the file) into a reused buffer. The
// page's own fetches of the same assets are timed in both programs: the floor shell serves
// them from memory, so that row is WebKit's own cost beside ours.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [orvoBinary, floorBinary, pageFile, roundsText, decodeFile] = process.argv.slice(2);
const ROUNDS = Number(roundsText || 11);
const LIMIT_MS = 60000;
const TLS_LIBRARIES = ['libssl', 'libcrypto', 'libgnutls', 'libp11-kit', 'libnettle', 'libcurl'];

const baseEnv = {
  ...process.env,
  WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1', NO_AT_BRIDGE: '1',
  ORVO_WEB_OTA_BASE: 'http://127.0.0.1:9/desktop-web',
};

function status(pid) {
  try { return fs.readFileSync(`/proc/${pid}/status`, 'utf8'); } catch (_) { return ''; }
}
const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s*(\\d+)`, 'm')) || [0, 0])[1]);

// The process and all its descendants.
function tree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const ppid = field(status(entry), 'PPid');
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const out = [];
  const walk = (pid) => { out.push(pid); for (const c of children.get(pid) || []) walk(c); };
  walk(root);
  return out;
}

function sample(pid) {
  const own = status(pid);
  let maps = '';
  try { maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8'); } catch (_) { /* gone */ }
  let cpuMs = 0;
  try {
    // utime and stime of all its threads, in clock ticks (100 per second).
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    cpuMs = (Number(stat[11]) + Number(stat[12])) * 10;
  } catch (_) { /* gone */ }
  return {
    cpuMs,
    rss: field(own, 'VmRSS') / 1024,
    threads: field(own, 'Threads'),
    treeRss: tree(pid).reduce((sum, p) => sum + field(status(p), 'VmRSS'), 0) / 1024,
    tls: TLS_LIBRARIES.filter((lib) => maps.includes(`/${lib}`)),
  };
}

// Starts one program; `reports` yields the page's reports as { name, value }.
async function runOnce(kind) {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-bench-'));
  const web = path.join(dataHome, 'app.orvovelmar.desktop', 'web');
  fs.mkdirSync(web, { recursive: true });
  // A store with a state as a running install has one, so that "web_status" reads it.
  fs.writeFileSync(path.join(web, 'state.json'), JSON.stringify({
    current: null, previous: null, trial: null, trial_launched: false, bad: ['1700000000000-0123abcde'],
    last_bad_reason: '1700000000000-0123abcde: no start signal within 90s in front',
  }, null, 2));
  const [binary, binaryArgs] = kind === 'floor' ? [floorBinary, [pageFile]] : [orvoBinary, []];
  // BENCH_CPUS (a taskset list such as "4-7") runs both programs, and the processes they
  // start, on those cores only.
  const cpus = process.env.BENCH_CPUS;
  const [program, args] = cpus ? ['taskset', ['-c', cpus, binary, ...binaryArgs]] : [binary, binaryArgs];
  const reports = [];
  const started = Date.now();
  const child = spawn(program, args, { env: { ...baseEnv, XDG_DATA_HOME: dataHome }, detached: true,
    stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => {
    out += chunk;
    for (let nl; (nl = out.indexOf('\n')) >= 0; out = out.slice(nl + 1)) {
      const m = out.slice(0, nl).match(/^REPORT (\w+) (.*)$/);
      if (m) reports.push({ name: m[1], value: JSON.parse(m[2]) });
    }
  });
  const logFile = path.join(web, 'log.jsonl');
  const poll = () => {
    if (kind === 'floor') return;
    let text = '';
    try { text = fs.readFileSync(logFile, 'utf8'); } catch (_) { return; }
    reports.length = 0;
    for (const line of text.split('\n')) {
      const m = line && JSON.parse(line);
      if (m && m.ev.startsWith('page_bench_')) reports.push({ name: m.ev.slice(11), value: JSON.parse(m.d.detail) });
    }
  };
  const waitFor = async (name) => {
    while (Date.now() - started < LIMIT_MS) {
      poll();
      const r = reports.find((x) => x.name === name);
      if (r) return r.value;
      if (child.exitCode !== null) throw new Error(`${kind} exited with ${child.exitCode}`);
      await sleep(5);
    }
    throw new Error(`${kind}: no "${name}" report within ${LIMIT_MS} ms`);
  };
  try {
    const ready = await waitFor('ready');
    const mem = sample(child.pid);
    const done = await waitFor('done');
    if (done.error) throw new Error(`${kind}: the page failed: ${done.error}`);
    return { readyMs: ready.t - started, ...mem, ipc: done.ipc, assets: done.assets, afterFlood: done.afterFlood };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch (_) { /* gone */ }
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}

const stats = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return { med: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
};
const fmt = (xs, digits, unit) => {
  const { med, min, max } = stats(xs);
  return `${med.toFixed(digits)} ${unit} (${min.toFixed(digits)}–${max.toFixed(digits)})`;
};
const row = (...cells) => console.log(`| ${cells.join(' | ')} |`);

const floor = [];
const orvo = [];
for (let i = 0; i < ROUNDS; i += 1) {
  floor.push(await runOnce('floor'));
  orvo.push(await runOnce('orvo'));
}
const pick = (runs, f) => runs.map(f);
const ratio = (f) => `${(stats(pick(orvo, f)).med / stats(pick(floor, f)).med).toFixed(2)}×`;
const plus = (f) => `+${(stats(pick(orvo, f)).med - stats(pick(floor, f)).med).toFixed(1)} MB`;

row('exec → page ready', fmt(pick(floor, (r) => r.readyMs), 0, 'ms'), fmt(pick(orvo, (r) => r.readyMs), 0, 'ms'),
  ratio((r) => r.readyMs), '≤ 1.02×');
row('UI process CPU time at ready (all its threads)', fmt(pick(floor, (r) => r.cpuMs), 0, 'ms'),
  fmt(pick(orvo, (r) => r.cpuMs), 0, 'ms'), ratio((r) => r.cpuMs), '');
row('UI process RSS at ready', fmt(pick(floor, (r) => r.rss), 1, 'MB'), fmt(pick(orvo, (r) => r.rss), 1, 'MB'),
  plus((r) => r.rss), '≤ floor + 3 MB');
row('process tree RSS at ready', fmt(pick(floor, (r) => r.treeRss), 1, 'MB'), fmt(pick(orvo, (r) => r.treeRss), 1, 'MB'),
  plus((r) => r.treeRss), '≤ floor + 5 MB');
row('UI process threads at ready', fmt(pick(floor, (r) => r.threads), 0, ''), fmt(pick(orvo, (r) => r.threads), 0, ''),
  `+${stats(pick(orvo, (r) => r.threads)).med - stats(pick(floor, (r) => r.threads)).med}`, '');
row('TLS/HTTP libraries mapped at ready', floor[0].tls.join(', ') || 'none', orvo[0].tls.join(', ') || 'none', '', 'none');
// Each loop against the floor's loop in the same place (the page runs two on both).
for (const [at, command, goal] of [[0, 'google_desktop_ready', '≤ 1.1×'], [1, 'web_status', '≤ 1.15×']]) {
  row(`IPC round trip, 500 sequential calls, "${command}" (floor: its echo, loop ${at + 1} of 2)`,
    fmt(pick(floor, (r) => r.ipc[at]), 0, 'µs'), fmt(pick(orvo, (r) => r.ipc[at]), 0, 'µs'),
    `${(stats(pick(orvo, (r) => r.ipc[at])).med / stats(pick(floor, (r) => r.ipc[at])).med).toFixed(2)}×`, goal);
}
row('the window\'s answer after a flood of 2,000 "web_note" calls of 1,500 characters, none awaited: until the round trip that follows them answers (floor: its echo, the same bodies)',
  fmt(pick(floor, (r) => r.afterFlood), 0, 'ms'), fmt(pick(orvo, (r) => r.afterFlood), 0, 'ms'),
  ratio((r) => r.afterFlood), '');
if (decodeFile) {
  const decode = JSON.parse(fs.readFileSync(decodeFile, 'utf8')).benchmarks;
  const ms = (b) => b.real_time / (b.time_unit === 'us' ? 1000 : b.time_unit === 'ns' ? 1e6 : 1);
  const against = (label, floorCase, orvoCase, goal) => {
    // The median of the repetitions where there are some.
    const [f, o] = [floorCase, orvoCase].map((name) => decode.find((b) => b.name === `${name}_median`) ||
      decode.find((b) => b.name === name));
    if (f && o) row(label, `${ms(f).toFixed(3)} ms`, `${ms(o).toFixed(3)} ms`, `${(ms(o) / ms(f)).toFixed(2)}×`, goal);
  };
  for (const [which, goal] of [['largest', '≤ 1.5×'], ['typical', '≤ 1.05×']]) {
    const plain = decode.find((b) => b.name === `plain/${which}_median`) || decode.find((b) => b.name === `plain/${which}`);
    if (!plain) continue;
    const key = plain.label.replace(/^\//, '');
    const size = which === 'largest' ? 'streamed in pieces' : 'one block';
    against(`serving the ${which} asset ${key} from the embedded set, read as WebKit reads it (${size}; floor: decoding into a reused buffer)`,
      `plain/${which}`, `serve/${which}`, goal);
    against(`serving the ${which} asset from a bundle folder, read as WebKit reads it (${size}; floor: reading the file into a reused buffer)`,
      `plain_file/${which}`, `serve_bundle/${which}`, '');
    against(`get() of the ${which} asset, a new buffer per call (not the serving path; floor: decoding into a new buffer)`,
      `plain_fresh/${which}`, `get/${which}`, '');
    const floorPage = pick(floor, (r) => r.assets[key]);
    const page = pick(orvo, (r) => r.assets[key]);
    row(`the ${which} asset to the page, fetch() per request (floor: the floor shell serving the same bytes from memory; decoding alone: ${ms(plain).toFixed(3)} ms)`,
      fmt(floorPage, 2, 'ms'), fmt(page, 2, 'ms'), `${(stats(page).med / stats(floorPage).med).toFixed(2)}×`, '');
  }
}
