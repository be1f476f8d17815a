// The built page in Debian's Chromium (headless, driven by the pinned playwright-core), served on
// 127.0.0.1: the demo set by typing into the read-outs and rendered, its 24-bit WAV against
// tessel-render's, its saved-state file through tessel-render --state, the live AudioWorklet path
// in an OfflineAudioContext against tessel-render's float output, the plot drawn, files the page
// must refuse, and no request beyond the page's own files.
//
// Environment: TESSEL_WEB_DIR, TESSEL_RENDER, TESSEL_DEMO_FILE, TESSEL_TEST_ARTEFACTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

const env = (name) => {
  assert.ok(process.env[name], `${name} is not set (the test runs from CTest)`);
  return process.env[name];
};

const work = mkdtempSync(join(tmpdir(), 'tessel-web-'));
const artefacts = process.env.TESSEL_TEST_ARTEFACTS ?? work;
mkdirSync(artefacts, { recursive: true });
let server, browser, page;
const requested = [];

function render(...args) {
  execFileSync(env('TESSEL_RENDER'), [env('TESSEL_DEMO_FILE'), ...args], { stdio: 'pipe' });
}

// Samples of a PCM or float WAV, interleaved: Int32Array of 24-bit values, or Float32Array.
function readWav(path) {
  const b = readFileSync(path);
  assert.equal(b.toString('latin1', 0, 4), 'RIFF');
  let format = 0, channels = 0, rate = 0, bits = 0;
  for (let at = 12; at + 8 <= b.length;) {
    const id = b.toString('latin1', at, at + 4), size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') {
      format = b.readUInt16LE(at + 8);
      channels = b.readUInt16LE(at + 10);
      rate = b.readUInt32LE(at + 12);
      bits = b.readUInt16LE(at + 22);
      if (format === 0xfffe) format = b.readUInt16LE(at + 32);
    } else if (id === 'data') {
      const data = b.subarray(at + 8, at + 8 + size);
      if (format === 3) return { rate, channels, float: true, samples: new Float32Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length)) };
      assert.equal(bits, 24);
      const samples = new Int32Array(data.length / 3);
      for (let i = 0; i < samples.length; ++i) samples[i] = data.readIntLE(3 * i, 3);
      return { rate, channels, float: false, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`${path}: no data chunk`);
}

function assertSameSamples(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  let differing = 0, first = -1;
  for (let i = 0; i < actual.length; ++i) {
    if (!Object.is(actual[i], expected[i])) { if (first < 0) first = i; ++differing; }
  }
  assert.equal(differing, 0, `${what}: ${differing} samples differ, the first at ${first} (${actual[first]} against ${expected[first]})`);
}

// RGB(A) pixels of an 8-bit, non-interlaced PNG (what Chromium's screenshots are).
function decodePng(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8);
      channels = { 2: 3, 6: 4 }[body[9]];
    } else if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; ++x) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + x] = (v + predictor) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

function wavFile(rate, channels, frames, bytesPerSample = 2) {
  const data = frames * channels * bytesPerSample;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0, 'latin1'); b.writeUInt32LE(36 + data, 4); b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * channels * bytesPerSample, 28); b.writeUInt16LE(channels * bytesPerSample, 32);
  b.writeUInt16LE(8 * bytesPerSample, 34); b.write('data', 36, 'latin1'); b.writeUInt32LE(data, 40);
  if (bytesPerSample === 1) b.fill(128, 44);
  return b;
}

async function typeInto(id, text) {
  await page.hover(`#${id}-knob`);
  await page.click(`#${id}-readout`);
  await page.fill(`#${id}-readout`, text);
  await page.press(`#${id}-readout`, 'Enter');
}

// Waits for this load to settle, not for a file loaded before it.
async function loadDemo() {
  const loads = await page.evaluate(() => Number(document.body.dataset.loads || 0));
  await page.click('#demo');
  await page.waitForFunction((n) => Number(document.body.dataset.loads || 0) > n, loads);
  await page.waitForFunction(() => !document.getElementById('listen').disabled);
}

before(async () => {
  server = await serve(env('TESSEL_WEB_DIR'));
  // Root in a container: Chromium's sandbox cannot start there, so the test alone runs without it.
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  const context = await browser.newContext({ viewport: { width: 1320, height: 1200 }, acceptDownloads: true });
  page = await context.newPage();
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => { throw error; });
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('body[data-ready=true]');
});

after(async () => {
  if (page) await page.screenshot({ path: join(artefacts, 'page-at-end.png'), fullPage: true }).catch(() => {});
  await browser?.close();
  await server?.close();
  rmSync(work, { recursive: true, force: true });
});

test('typed values, render, 24-bit WAV and saved state match tessel-render', async () => {
  await loadDemo();
  await typeInto('threshold', '-18');
  await typeInto('gain', '0 dB');
  await typeInto('air', '50');
  assert.equal(await page.inputValue('#threshold-readout'), '-18.00 dB');
  assert.equal(await page.inputValue('#gain-readout'), '0.00 dB');
  assert.equal(await page.inputValue('#air-readout'), '50.00 %');

  await page.click('#render');
  await page.waitForSelector('body[data-rendered="1"]', { timeout: 120000 });

  const save = async (selector, name) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
    const path = join(work, name);
    await download.saveAs(path);
    return path;
  };
  const webWav = readWav(await save('#download-wav', 'web.wav'));
  const statePath = await save('#download-state', 'web.state');

  render(join(work, 'reference.wav'), '--threshold', '-18', '--gain', '0', '--air', '50');
  const reference = readWav(join(work, 'reference.wav'));
  assert.deepEqual([webWav.rate, webWav.channels, webWav.float], [reference.rate, reference.channels, false]);
  assertSameSamples(webWav.samples, reference.samples, 'the page\'s WAV against tessel-render\'s');

  render(join(work, 'from-state.wav'), '--state', statePath);
  assertSameSamples(webWav.samples, readWav(join(work, 'from-state.wav')).samples, 'tessel-render --state with the page\'s file');
});

test('the plot is drawn after the render', async () => {
  const png = await page.locator('#plot').screenshot({ path: join(artefacts, 'plot.png') });
  const { width, height, channels, pixels } = decodePng(png);
  // Each curve's colour (input grey, output orange, compressor blue over the panel, limiter red)
  // covers a visible part of the picture.
  const counts = { input: 0, output: 0, compressor: 0, limiter: 0 };
  for (let i = 0; i < width * height; ++i) {
    const [r, g, b] = pixels.subarray(i * channels, i * channels + 3);
    if (Math.abs(r - 0x8a) < 12 && Math.abs(g - 0x8a) < 12 && Math.abs(b - 0x96) < 12) ++counts.input;
    if (r > 200 && g > 90 && g < 140 && b < 60) ++counts.output;
    if (b > 180 && r < 170 && r > 60 && g > 130 && g < 200) ++counts.compressor;
    if (r > 180 && g < 80 && b < 90) ++counts.limiter;
  }
  for (const [curve, count] of Object.entries(counts)) assert.ok(count > 100, `the ${curve} curve covers ${count} pixels`);
});

test('the live AudioWorklet path gives tessel-render\'s bits, look-ahead kept', async () => {
  const encoded = await page.evaluate(async () => {
    const app = await import('./app.js');
    const channels = await app.renderLive();
    return channels.map((samples) => {
      const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(binary);
    });
  });
  const live = encoded.map((text) => {
    const bytes = Buffer.from(text, 'base64');
    return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  });
  render(join(work, 'live.wav'), '--float', '--no-latency-compensation', '--threshold', '-18', '--gain', '0', '--air', '50');
  const reference = readWav(join(work, 'live.wav'));
  assert.equal(live.length, 1);
  assertSameSamples(live[0], reference.samples, 'the worklet\'s output against tessel-render --float');
});

test('download links show only for a render of the file loaded now', async () => {
  // After the first test's render they are offered; loading a file withdraws them, and they stay
  // hidden (not merely dead) until its own render.
  await loadDemo();
  assert.deepEqual([await page.isVisible('#download-wav'), await page.isVisible('#download-state')], [false, false]);
});

test('Play pressed twice quickly starts one playback, and Stop ends it', async () => {
  await loadDemo();
  await page.evaluate(() => {
    const Original = window.AudioContext;
    window.madeContexts = [];
    window.AudioContext = class extends Original {
      constructor(...args) { super(...args); window.madeContexts.push(this); }
    };
  });
  await page.dblclick('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play'
    && window.madeContexts.every((c) => c.state === 'closed'), null, { timeout: 10000 }).catch(() => {});
  assert.deepEqual(await page.evaluate(() => window.madeContexts.map((c) => c.state)), ['closed']);
});

test('a file loaded during a render drops that render: no downloads or figures of the old file', async () => {
  const long = join(work, 'three-minutes.wav');
  const frames = 3 * 60 * 48000;
  const b = wavFile(48000, 1, frames);
  for (let i = 0; i < frames; ++i) b.writeInt16LE(Math.round(12000 * Math.sin(i / 7)), 44 + 2 * i);
  writeFileSync(long, b);
  await page.setInputFiles('#file', long);
  await page.waitForFunction(() => !document.getElementById('render-box').disabled);
  const renders = await page.evaluate(() => document.body.dataset.rendered || '0');

  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('progress').value > 0.05);
  const short = join(work, 'one-second.wav');
  writeFileSync(short, wavFile(48000, 1, 48000));
  await page.setInputFiles('#file', short);
  await page.waitForFunction(() => document.getElementById('file-info').textContent.startsWith('one-second.wav'));
  // The render button is back only once the old render has ended (dropped, or run to its end).
  await page.waitForFunction(() => !document.getElementById('render-box').disabled, null, { timeout: 60000 });
  assert.deepEqual([await page.isVisible('#download-wav'), await page.isVisible('#download-state')], [false, false]);
  assert.equal(await page.textContent('#render-info'), '');
  assert.equal(await page.evaluate(() => document.body.dataset.rendered || '0'), renders);
});

const refusals = [
  { name: 'broken.wav', bytes: () => Buffer.concat([Buffer.from('RIFF\x24\x00\x00\x00WAVEjunk', 'latin1'), Buffer.alloc(400, 7)]), message: /^The browser could not decode broken\.wav: its WAV data is damaged or cut short\.$/, drop: true },
  { name: 'not-audio.mp3', bytes: () => Buffer.from('This is a text file, not audio.\n'.repeat(40)), message: /could not decode not-audio\.mp3/, drop: true },
  { name: 'empty.flac', bytes: () => Buffer.alloc(0), message: /empty\.flac is empty/ },
  { name: 'surround.wav', bytes: () => wavFile(48000, 6, 4800), message: /surround\.wav has 6 channels; .* mono or stereo/ },
  { name: 'slow.wav', bytes: () => wavFile(500, 1, 500), message: /slow\.wav is at 500 Hz; the compressor runs at 1,000 Hz to 1,536,000 Hz/ },
  { name: 'three-hours.wav', bytes: () => wavFile(1000, 1, 3 * 3600 * 1000, 1), message: /three-hours\.wav is 3 h 00 min long; this page takes files up to 20 minutes/ },
];

for (const refusal of refusals) {
  test(`${refusal.name}: a clear message, no file held, nothing stuck`, async () => {
    const path = join(work, refusal.name);
    writeFileSync(path, refusal.bytes());
    if (refusal.drop) {
      const transfer = await page.evaluateHandle(({ bytes, name }) => {
        const data = new DataTransfer();
        data.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
        return data;
      }, { bytes: readFileSync(path).toString('base64'), name: refusal.name });
      await page.dispatchEvent('#drop', 'drop', { dataTransfer: transfer });
    } else {
      await page.setInputFiles('#file', path);
    }
    await page.waitForSelector('#message:not([hidden])');
    assert.match(await page.textContent('#message'), refusal.message);
    assert.equal(await page.textContent('#file-info'), 'No file loaded.');
    assert.deepEqual(await page.$$eval('fieldset', (sets) => sets.map((set) => set.disabled)), [true, true]);
    // A good file still loads afterwards.
    await loadDemo();
    assert.ok(await page.isHidden('#message'));
  });
}

test('the factory presets: the plug-in\'s list, each setting the knobs, a render equal to tessel-render --preset', async () => {
  const names = await page.$$eval('#preset option', (options) => options.slice(1).map((o) => o.textContent));
  const listed = execFileSync(env('TESSEL_RENDER'), ['--list-presets'], { encoding: 'utf8' })
    .trim().split('\n').map((line) => line.split(/ {2,}/)[0]);
  assert.deepEqual(names, listed);

  await loadDemo();
  await page.selectOption('#preset', { label: 'Upfront Pop' });
  assert.deepEqual([await page.inputValue('#threshold-readout'), await page.inputValue('#gain-readout'), await page.inputValue('#air-readout')],
    ['-24.00 dB', '-1.00 dB', '60.00 %']);
  const before = Number(await page.evaluate(() => document.body.dataset.rendered || 0));
  await page.click('#render');
  await page.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, before, { timeout: 120000 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-wav')]);
  const path = join(work, 'preset-web.wav');
  await download.saveAs(path);
  render(join(work, 'preset-reference.wav'), '--preset', 'Upfront Pop');
  assertSameSamples(readWav(path).samples, readWav(join(work, 'preset-reference.wav')).samples, 'the page\'s Upfront Pop against tessel-render --preset');
});

test('keyboard users see where they are and hear exact values', async () => {
  // Tab reaches the hidden file input: its label shows the focus.
  await page.click('h1');
  for (let i = 0; i < 30 && await page.evaluate(() => document.activeElement?.id) !== 'file'; ++i) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'file');
  assert.notEqual(await page.$eval('label[for=file]', (label) => getComputedStyle(label).outlineStyle), 'none');

  // Without a pointer: a focused knob shows its value as the arrow keys move it, and Enter or a
  // digit opens its read-out for a typed value.
  await page.mouse.move(1300, 1190);
  await page.focus('#gain-knob');
  await page.keyboard.press('ArrowDown');
  assert.ok(await page.isVisible('#gain-readout'));
  const moved = await page.inputValue('#gain-readout');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'gain-readout');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#gain-readout'), moved);
  await page.focus('#gain-knob');
  await page.keyboard.type('-3.5');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#gain-readout'), '-3.50 dB');
  await typeInto('gain', '0');

  // A value read out to assistive technology as it is shown, not as the float's expansion.
  await typeInto('threshold', '-14.4');
  assert.equal(await page.getAttribute('#threshold-knob', 'aria-valuenow'), '-14.4');
});

test('a WAV cut short loads what is there and says so; an odd-sized render is padded', async () => {
  // The header promises 8 s, the file holds 0.2 s.
  const cut = join(work, 'cut-short.wav');
  const whole = wavFile(48000, 1, 8 * 48000);
  writeFileSync(cut, whole.subarray(0, 44 + 2 * 9600));
  await page.setInputFiles('#file', cut);
  await page.waitForSelector('#message:not([hidden])');
  assert.match(await page.textContent('#message'), /^cut-short\.wav is cut short: its header promises 8\.0 s, it holds 0\.2 s\. The page loaded what is there\.$/);
  assert.match(await page.textContent('#file-info'), /^cut-short\.wav: 0\.2 s, mono/);

  // 4,801 mono 24-bit frames: an odd data size, so a pad byte follows and the RIFF size counts it.
  const odd = join(work, 'odd.wav');
  const b = wavFile(48000, 1, 4801);
  for (let i = 0; i < 4801; ++i) b.writeInt16LE(Math.round(20000 * Math.sin(i / 5)), 44 + 2 * i);
  writeFileSync(odd, b);
  await page.setInputFiles('#file', odd);
  await page.waitForFunction(() => document.getElementById('file-info').textContent.startsWith('odd.wav'));
  const before = Number(await page.evaluate(() => document.body.dataset.rendered || 0));
  await page.click('#render');
  await page.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, before, { timeout: 60000 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-wav')]);
  const path = join(work, 'odd-web.wav');
  await download.saveAs(path);
  const bytes = readFileSync(path);
  assert.equal(bytes.length, 44 + 3 * 4801 + 1);
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
  assert.equal(bytes[bytes.length - 1], 0);
  // At the page's settings, whatever earlier tests left them at.
  const [stateDownload] = await Promise.all([page.waitForEvent('download'), page.click('#download-state')]);
  const statePath = join(work, 'odd.state');
  await stateDownload.saveAs(statePath);
  execFileSync(env('TESSEL_RENDER'), [odd, join(work, 'odd-reference.wav'), '--state', statePath], { stdio: 'pipe' });
  assertSameSamples(readWav(path).samples, readWav(join(work, 'odd-reference.wav')).samples, 'the page\'s odd-sized render against tessel-render\'s');
});

test('no request beyond the page\'s own files', () => {
  const own = ['/', '/index.html', '/style.css', '/app.js', '/editor.js', '/audio-files.js', '/plot.js', '/tessel-engine.js',
    '/worklet.js', '/tessel.wasm', '/background.png', '/vocal-phrase.flac'];
  const elsewhere = requested.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:')
    && !(url.startsWith(`${server.origin}/`) && own.includes(new URL(url).pathname)));
  assert.deepEqual(elsewhere, []);
});
