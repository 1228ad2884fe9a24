// The board's page in a real browser (Debian's Chromium, headless, through puppeteer-core):
//   node browser_test.mjs SCENARIO SIMULATOR FIRMWARE_DIR ARTEFACT_DIR
// with the npm packages in $WEB_MODULES and the browser on PATH (or $CHROMIUM).
// Scenarios: page (the button, LEDs, report, timeline, controls, a screenshot), echo (typing
// reaches the drivers image; the backlog on connect), and closed, ten, stalled (pages that
// close, crowd or stop reading leave the run's output byte for byte as without pages).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';

const [scenario, simulator, firmware, artefacts] = process.argv.slice(2);
const puppeteer = createRequire(path.join(process.env.WEB_MODULES, 'x'))('puppeteer-core');
const latency = path.join(firmware, 'App/latency.elf');
const drivers = path.join(firmware, 'tests/firmware/images/drivers.elf');
// A scripted run for the byte-for-byte comparisons: reports at 1 s, 2.5 s (with a second
// press inside it) and 5 s. It waits paused while the pages load (however long that takes
// on a busy machine), runs paced while they watch, and as fast as it goes after that.
const scripted = [latency, '--leds', '--for', '12s', '--press', '1s,2.5s,2.506s,5s', '--hold', '2ms'];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
setTimeout(() => { console.error(`${scenario}: no end within 150 s`); process.exit(1); }, 150_000).unref();

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser'])
      if (existsSync(path.join(dir, name))) return path.join(dir, name);
  throw new Error('no chromium on PATH (tools/setup.sh installs Debian\'s package chromium)');
}

async function launch() {
  // A new empty profile each time (puppeteer's own, removed when it closes).
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium will not start as root without it
  return puppeteer.launch({ executablePath: chromium(), args, headless: true,
                            defaultViewport: { width: 1280, height: 1000 } });
}

// The simulator with --web 0: its address from standard error, its standard output kept.
function startSimulator(args) {
  const proc = spawn(simulator, [...args, '--web', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const out = [];
  let err = '';
  proc.stdout.on('data', (d) => out.push(d));
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  const url = new Promise((resolve, reject) => {
    proc.stderr.on('data', (d) => {
      err += d;
      const m = /page on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(err);
      if (m) resolve(m[1]);
    });
    exited.then((e) => reject(new Error(`simulator ended (${JSON.stringify(e)}) before serving: ${err}`)));
  });
  return { proc, url, exited, stdout: () => Buffer.concat(out), stderr: () => err };
}

async function waitFor(what, check, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  page.on('pageerror', (e) => { throw new Error(`page error: ${e.message}`); });
  await page.goto(url);
  // Polled, not per animation frame: a page in the background draws no frames.
  await page.waitForFunction(() => window.board && document.getElementById('image').textContent !== '', { polling: 100 });
  return page;
}

const terminalHas = (page, text) => page.evaluate((t) => window.board.terminalText().includes(t), text);
const simTime = async (page) => Number(await page.$eval('#time', (e) => e.textContent));

// The run with the pages that `load` opens while it is paused and `watch` handles while it
// runs, against the same run without --web: the same output, byte for byte, and the same exit.
async function sameOutputAs(load, watch) {
  const reference = spawnSync(simulator, scripted);
  assert.equal(reference.status, 0, reference.stderr.toString());
  const browser = await launch();
  const sim = startSimulator(scripted);
  const url = await sim.url;
  const command = async (what) => assert.equal((await fetch(url + 'api/' + what, { method: 'POST' })).status, 204);
  await command('pause');
  const pages = await load(browser, url);
  await command('run');
  await watch(pages);
  assert.equal(sim.proc.exitCode, null, 'the run ended before the pages had done their part');
  await command('fast');
  const end = await sim.exited;
  await browser.close();
  assert.deepEqual(end, { code: 0, signal: null }, sim.stderr());
  assert.ok(sim.stdout().equals(reference.stdout), 'the output differs from the run without pages');
  assert.match(reference.stdout.toString(), /LEDs \*\.\.\./);
}

const scenarios = {
  async page() {
    const browser = await launch();
    const sim = startSimulator([latency]);
    const page = await openPage(browser, await sim.url);
    assert.equal(await page.$eval('#image', (e) => e.textContent), 'latency.elf');
    await waitFor('LED0 lit', () => page.$eval('#led0', (e) => e.classList.contains('lit')));
    // Every state LED0 is shown in, as the page changes it.
    await page.evaluate(() => {
      window.led0 = [];
      new MutationObserver(() => window.led0.push(document.getElementById('led0').classList.contains('lit')))
        .observe(document.getElementById('led0'), { attributes: true });
    });
    const pressedAt = await simTime(page);
    await page.click('#button');
    await waitFor('LED0 dark, then lit again', () =>
      page.evaluate(() => { const i = window.led0.indexOf(false); return i >= 0 && window.led0.indexOf(true, i) > i; }));
    await waitFor('the report in the terminal', () => terminalHas(page, '00000062,'));
    await waitFor('the report with its count in ns', () =>
      page.$eval('#reports', (e) => e.textContent.includes('98 counts = 3866 ns')));
    // On the timeline: EINT0 after the click, and the task it switched to when it returned.
    const slices = await waitFor('EINT0 and Task1 on the timeline', async () => {
      const all = await page.evaluate(() => window.board.slices());
      const irq = all.find((s) => s.lane === 'IRQ EINT0' && s.start >= pressedAt * 1e9);
      const next = irq && all.filter((s) => s.lane.startsWith('task') && s.start >= irq.end)
        .sort((a, b) => a.start - b.start)[0];
      return next && { irq, next };
    });
    assert.equal(slices.next.name, 'Task1');
    assert.equal(slices.next.start, slices.irq.end);
    await waitFor('Task1 waiting again in the task list', async () =>
      /Task1\s+waiting on semaphore "mysem"/.test(await page.$eval('#tasks', (e) => e.textContent)));
    assert.match(await page.$eval('#histogram', (e) => e.toDataURL()), /^data:image\/png/);
    await page.screenshot({ path: path.join(artefacts, 'board-page.png') });

    // Pause holds the time; a press while paused and a step run to the report and pause again
    // (once the first press, --hold long, has ended).
    await waitFor('the button released', () => page.$eval('#button', (e) => !e.classList.contains('pressed')));
    await page.click('#pause');
    await waitFor('paused', () => page.$eval('#state', (e) => e.textContent === 'paused'));
    const paused = await simTime(page);
    await sleep(300);
    assert.equal(await simTime(page), paused);
    await page.click('#button');
    await page.click('#step');
    await waitFor('a second report, then paused', () => page.evaluate(() =>
      document.querySelectorAll('#reports li').length === 2 && document.getElementById('state').textContent === 'paused'));
    // The terminal is written by its own poll, after the report list may have been. The
    // LDR's own time is 1 or 2 counts, as the click falls against the timer's tick.
    await waitFor('the second report in the terminal', () => page.evaluate(() =>
      window.board.terminalText().split(' ldr instruction time:0000000').length === 3));
    // The Perfetto JSON of the run so far, as the link gives it.
    const trace = await page.evaluate(async () => (await fetch(document.getElementById('perfetto').href)).json());
    assert.ok(trace.traceEvents.some((e) => e.name === 'EINT0' && e.ph === 'X'));
    // Fast, then a reset: time starts again, the reports and the terminal are empty.
    await page.select('#speed', 'fast');
    await page.click('#run');
    await waitFor('as fast as it goes', () => page.evaluate(() => document.getElementById('speed').value === 'fast'));
    await page.click('#reset');
    await waitFor('the board reset', () => page.evaluate(() =>
      document.querySelectorAll('#reports li').length === 0 && !window.board.terminalText().includes('0000')));
    assert.ok(await simTime(page) < paused + 5);
    sim.proc.kill('SIGTERM');
    assert.equal((await sim.exited).code, 130);
    await browser.close();
  },

  async echo() {
    const browser = await launch();
    const sim = startSimulator([drivers]);
    const url = await sim.url;
    const page = await openPage(browser, url);
    await waitFor('the drivers image waiting for input', () => terminalHas(page, '<no heap>'));
    await page.click('#terminal');
    await page.keyboard.type('ab');
    await waitFor('the echo', () => terminalHas(page, '<no heap><ab>'));
    // A page that connects later shows the output since reset.
    const late = await openPage(browser, url);
    await waitFor('the backlog on the new page', () => terminalHas(late, '<no heap><ab>'));
    // The port is the first simulator's while it runs.
    const { port } = new URL(url);
    const second = spawnSync(simulator, [drivers, '--for', '1ms', '--web', port]);
    assert.equal(second.status, 1);
    assert.equal(second.stderr.toString(), `s3c2410-sim: --web: cannot listen on 127.0.0.1:${port} (in use?)\n`);
    sim.proc.kill('SIGTERM');
    await sim.exited;
    await browser.close();
  },

  closed: () => sameOutputAs(
    async (browser, url) => [await openPage(browser, url)],
    async ([page]) => {
      await waitFor('the first report', () => terminalHas(page, '00000062,'));
      await page.close();
    }),

  ten: () => sameOutputAs(
    (browser, url) => Promise.all(Array.from({ length: 10 }, () => openPage(browser, url))),
    async (pages) => {
      for (const page of pages) await waitFor('the first report on every page', () => terminalHas(page, '00000062,'));
    }),

  // A page whose script stops (paused in the debugger), and clients that ask for a lot and
  // read none of it (they stay stuck to the end of the run), while a page that reads goes on
  // seeing the board run.
  stalled: () => sameOutputAs(
    async (browser, url) => {
      const stuck = await openPage(browser, url);
      const cdp = await stuck.createCDPSession();
      await cdp.send('Debugger.enable');
      await cdp.send('Debugger.pause');
      const { port } = new URL(url);
      for (let i = 0; i < 8; ++i) {
        const s = net.connect(Number(port), '127.0.0.1');
        s.on('error', () => {});
        s.pause();
        s.write(`GET /xterm/lib/xterm.js HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`.repeat(5));
      }
      return [await openPage(browser, url)];
    },
    async ([page]) => {
      const before = await simTime(page);
      await waitFor('the reading page sees time go on', async () => (await simTime(page)) > before + 0.5);
      await waitFor('the first report', () => terminalHas(page, '00000062,'));
    }),
};

mkdirSync(artefacts, { recursive: true });
await scenarios[scenario]();
console.log(`${scenario}: passed`);
process.exit(0);
