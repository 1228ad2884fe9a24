// The board's page: polls the simulator for what it lacks (a frame), shows it, and sends the
// buttons' commands and the keys typed in the terminal.
'use strict';

const POLL_MS = 25;          // at least 30 frames a second while the board runs
const LED_SHOWN_MS = 60;     // a state shorter than a frame is still seen
const WINDOW_NS = 5e9;       // the timeline's last seconds
const PRESS_BEFORE_NS = 20e3, PRESS_AFTER_NS = 230e3;  // the last press up close

const $ = (id) => document.getElementById(id);
const term = new Terminal({ cols: 80, rows: 22, fontSize: 13, scrollback: 5000 });
term.open($('terminal'));

let cursor = { gen: 0, serial: 0, leds: 0, reports: 0, slices: 0, tasks: 0 };
let frame = null;
let slices = [];
let ledQueue = [];           // LED states still to show, each at least LED_SHOWN_MS
let ledShownAt = 0;
let reportCount = 0;
let histogram = [];

// Commands go one after the other: over parallel connections a click's release could
// otherwise overtake its press and leave the button held.
let posted = Promise.resolve();
function post(path, body) {
  const send = () => fetch(path, { method: 'POST', body: body || '', headers: { 'Content-Type': 'application/octet-stream' } });
  posted = posted.then(send, send);
  return posted;
}

// A new run (or the first frame): everything starts over.
function startOver(f) {
  term.reset();
  slices = [];
  ledQueue = [];
  reportCount = 0;
  $('reports').replaceChildren();
  cursor = { gen: f.gen, serial: 0, leds: f.led_changes.next, reports: 0, slices: 0, tasks: 0 };
}

function apply(f) {
  if (f.gen !== cursor.gen) {
    startOver(f);
    showLeds(f.leds);
  } else {
    for (const [, lit] of f.led_changes.items) ledQueue.push(lit);
    cursor.leds = f.led_changes.next;
  }
  frame = f;
  if (f.serial.text) term.write(f.serial.text);
  cursor.serial = f.serial.next;
  slices.push(...f.slices.items.map(([lane, name, start, end]) => ({ lane, name, start, end })));
  cursor.slices = f.slices.next;
  slices = slices.filter((s) => s.end + WINDOW_NS >= f.now_ns);
  for (const r of f.reports.items) addReport(r);
  cursor.reports = f.reports.next;
  if (f.histogram) { histogram = f.histogram; drawHistogram(); }
  if (f.tasks) { $('tasks').textContent = f.tasks.text || 'no kernel tasks yet'; cursor.tasks = f.tasks.version; }
  $('image').textContent = f.image;
  $('time').textContent = (f.now_ns / 1e9).toFixed(9);
  $('state').textContent = f.stepping ? 'running to the next report' : f.running ? 'running' : 'paused';
  $('run').classList.toggle('active', f.running && !f.stepping);
  $('pause').classList.toggle('active', !f.running);
  $('step').classList.toggle('active', f.stepping);
  if (document.activeElement !== $('speed')) $('speed').value = f.paced ? 'paced' : 'fast';
  $('button').classList.toggle('pressed', f.button || buttonHeld);
}

function showLeds(lit) {
  for (let i = 0; i < 4; ++i) $('led' + i).classList.toggle('lit', ((lit >> i) & 1) === 1);
  ledShownAt = performance.now();
}

function addReport(r) {
  ++reportCount;
  const li = document.createElement('li');
  const read = r.read_cost === null ? 'read cost not in its line' : `read ${r.read_cost} counts`;
  li.textContent = `${r.counts} counts = ${Math.round(r.ns)} ns (${read}) at ${(r.at_ns / 1e9).toFixed(6)} s`;
  const list = $('reports');
  list.append(li);
  while (list.children.length > 200) list.firstChild.remove();
  list.start = reportCount - list.children.length + 1;
  list.scrollTop = list.scrollHeight;
}

function drawHistogram() {
  const c = $('histogram'), g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  g.font = '11px monospace';
  if (!histogram.length) { g.fillStyle = '#888'; g.fillText('no reports since reset', 10, 20); return; }
  const most = Math.max(...histogram.map(([, n]) => n));
  const total = histogram.reduce((a, [, n]) => a + n, 0);
  const w = Math.min(60, (c.width - 20) / histogram.length);
  histogram.forEach(([counts, n], i) => {
    const h = (c.height - 40) * n / most, x = 10 + i * w;
    g.fillStyle = '#2a7';
    g.fillRect(x, c.height - 25 - h, w - 4, h);
    g.fillStyle = '#222';
    g.fillText(String(n), x, c.height - 28 - h);
    g.fillText(String(counts), x, c.height - 10);
  });
  g.fillText(`${total} report${total === 1 ? "" : "s"} since reset, by count`, c.width - 230, 14);
}

// Lanes: the button, interrupt sources, tasks by priority, start-up.
function laneOrder(lane) {
  if (lane === 'button') return [0, 0];
  if (lane.startsWith('IRQ')) return [1, lane];
  const m = /^task (\d+)/.exec(lane);
  return m ? [2, Number(m[1])] : [3, lane];
}
function lanes() {
  const names = [...new Set(slices.map((s) => s.lane))];
  return names.sort((a, b) => {
    const [ka, va] = laneOrder(a), [kb, vb] = laneOrder(b);
    return ka - kb || (va < vb ? -1 : va > vb ? 1 : 0);
  });
}

const COLOURS = { button: '#c33', IRQ: '#e80', task: '#37b', 'start-up': '#999' };
function drawTimeline(canvas, from, to, title) {
  const g = canvas.getContext('2d'), names = lanes(), left = 150;
  const laneH = 18;
  canvas.height = Math.max(60, 24 + names.length * laneH);
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.font = '11px monospace';
  g.fillStyle = '#555';
  g.fillText(title, left, 12);
  const x = (t) => left + (canvas.width - left - 10) * (t - from) / (to - from);
  names.forEach((lane, i) => {
    const y = 20 + i * laneH;
    g.fillStyle = '#222';
    g.fillText(lane, 4, y + 12);
    g.fillStyle = COLOURS[lane.split(' ')[0]] || COLOURS.task;
    for (const s of slices) {
      if (s.lane !== lane || s.end < from || s.start > to) continue;
      const x0 = Math.max(left, x(s.start)), x1 = Math.min(canvas.width - 10, x(s.end));
      g.fillRect(x0, y + 2, Math.max(1, x1 - x0), laneH - 5);
    }
  });
}

function lastPress() {
  for (let i = slices.length - 1; i >= 0; --i) if (slices[i].lane === 'IRQ EINT0') return slices[i];
  return null;
}

function render() {
  if (ledQueue.length > 8) ledQueue = ledQueue.slice(-2);  // far behind: the last change and the state now
  if (ledQueue.length && performance.now() - ledShownAt >= LED_SHOWN_MS) showLeds(ledQueue.shift());
  if (frame) {
    const now = frame.now_ns;
    drawTimeline($('timeline'), Math.max(0, now - WINDOW_NS), Math.max(now, WINDOW_NS),
                 `${((now - Math.min(now, WINDOW_NS)) / 1e9).toFixed(3)} s to ${(now / 1e9).toFixed(3)} s`);
    const press = lastPress();
    if (press) {
      const from = press.start - PRESS_BEFORE_NS;
      drawTimeline($('press'), from, press.start + PRESS_AFTER_NS,
                   `the last EINT0 at ${(press.start / 1e9).toFixed(6)} s, 250 us`);
    }
  }
  requestAnimationFrame(render);
}

async function poll() {
  try {
    const r = await fetch('/api/frame?' + new URLSearchParams(cursor));
    if (r.ok) apply(await r.json());
  } catch (e) {
    $('state').textContent = 'no connection to the simulator';
  }
  setTimeout(poll, POLL_MS);
}

// The button: down presses, up releases (the simulator keeps a click pressed for --hold).
let buttonHeld = false;
const button = $('button');
button.addEventListener('pointerdown', (e) => { e.preventDefault(); buttonHeld = true; post('/api/press'); });
for (const ev of ['pointerup', 'pointerleave', 'pointercancel'])
  button.addEventListener(ev, () => { if (buttonHeld) { buttonHeld = false; post('/api/release'); } });
for (const cmd of ['run', 'pause', 'step', 'reset']) $(cmd).addEventListener('click', () => post('/api/' + cmd));
$('speed').addEventListener('change', (e) => { post('/api/' + e.target.value); e.target.blur(); });

// Keys go to UART0 as bytes (characters beyond one byte are not on this line).
term.onData((data) => {
  const bytes = Uint8Array.from([...data].map((c) => c.codePointAt(0)).filter((c) => c < 256));
  if (bytes.length) post('/api/input', bytes);
});

// For tests and the curious: the terminal, and what the timeline draws.
window.board = { term, slices: () => slices, terminalText };
function terminalText() {
  const b = term.buffer.active, lines = [];
  for (let i = 0; i < b.length; ++i) lines.push(b.getLine(i).translateToString(true));
  return lines.join('\n');
}

drawHistogram();
requestAnimationFrame(render);
poll();
