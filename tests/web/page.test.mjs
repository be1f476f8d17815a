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
import { assertSameSamples, decodePng, env, load, openPage, readWav, typeInto as harnessTypeInto, wavFile } from './harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'tessel-web-'));
const artefacts = process.env.TESSEL_TEST_ARTEFACTS ?? work;
mkdirSync(artefacts, { recursive: true });
let opened, server, page, requested;

// tessel-render on the demo; returns what it printed.
function render(...args) {
  return execFileSync(env('TESSEL_RENDER'), [env('TESSEL_DEMO_FILE'), ...args], { encoding: 'utf8' });
}

const typeInto = (id, text) => harnessTypeInto(page, id, text);

// Renders the file loaded now and waits for that render to finish.
async function renderNow() {
  const renders = Number(await page.evaluate(() => document.body.dataset.rendered || 0));
  await page.click('#render');
  await page.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, renders, { timeout: 120000 });
}

// Downloads what a link offers into the test's folder; returns the file's path.
async function download(selector, name) {
  const [started] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const path = join(work, name);
  await started.saveAs(path);
  return path;
}

async function loadDemo() {
  await load(page);
  await page.waitForFunction(() => !document.getElementById('listen').disabled);
}

before(async () => {
  opened = await openPage();
  ({ page, server, requested } = opened);
});

after(async () => {
  if (page) await page.screenshot({ path: join(artefacts, 'page-at-end.png'), fullPage: true }).catch(() => {});
  await opened?.close();
  rmSync(work, { recursive: true, force: true });
});

test('typed values, render, 24-bit WAV, saved state and summary match tessel-render; a hint once the knobs move on', async () => {
  // No empty plot before there is something to show.
  assert.equal(await page.isVisible('#plot'), false);
  await loadDemo();
  await typeInto('threshold', '-18');
  await typeInto('gain', '0 dB');
  await typeInto('air', '50');
  assert.equal(await page.inputValue('#threshold-readout'), '-18.00 dB');
  assert.equal(await page.inputValue('#gain-readout'), '0.00 dB');
  assert.equal(await page.inputValue('#air-readout'), '50.00 %');

  await renderNow();
  assert.equal(await page.evaluate(() => document.body.dataset.rendered), '1');

  const webWav = readWav(await download('#download-wav', 'web.wav'));
  const statePath = await download('#download-state', 'web.state');

  const printed = render(join(work, 'reference.wav'), '--threshold', '-18', '--gain', '0', '--air', '50');
  const reference = readWav(join(work, 'reference.wav'));
  // The figures in tessel-render's words (the time taken aside).
  const figures = (text) => text.split('\n').filter((line) => /^(Level in|Level out|Reduction|Warning) /.test(line));
  assert.deepEqual(figures(await page.textContent('#render-summary')), figures(printed));
  assert.equal(figures(printed).length, 3);
  assert.deepEqual([webWav.rate, webWav.channels, webWav.float], [reference.rate, reference.channels, false]);
  assertSameSamples(webWav.samples, reference.samples, 'the page\'s WAV against tessel-render\'s');

  render(join(work, 'from-state.wav'), '--state', statePath);
  assertSameSamples(webWav.samples, readWav(join(work, 'from-state.wav')).samples, 'tessel-render --state with the page\'s file');

  // The downloads stay offered, but say when the knobs no longer match them.
  assert.equal(await page.isVisible('#render-stale'), false);
  await typeInto('threshold', '-17');
  assert.equal(await page.isVisible('#render-stale'), true);
  // Play follows the knobs live: only the downloads are behind.
  assert.equal(await page.textContent('#render-stale'), 'The knobs have moved since this render: Play follows them already; render again to download them.');
  assert.equal(await page.isVisible('#download-wav'), true);
  await typeInto('threshold', '-18');
  assert.equal(await page.isVisible('#render-stale'), false);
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
    if (b > 140 && b < 175 && r > 50 && r < 80 && g > 85 && g < 115) ++counts.compressor;
    if (r > 180 && g < 80 && b < 90) ++counts.limiter;
  }
  for (const [curve, count] of Object.entries(counts)) assert.ok(count > 100, `the ${curve} curve covers ${count} pixels`);

  // A click on it moves the cursor to that moment.
  const axis = await page.evaluate(async () => (await import('./app.js')).plotTimeAxis());
  await page.click('#plot', { position: { x: axis.x + axis.w * 0.75, y: 100 } });
  const [now, length] = await page.evaluate(() => ['aria-valuenow', 'aria-valuemax'].map((a) => Number(document.getElementById('seek').getAttribute(a))));
  assert.ok(Math.abs(now - 0.75 * length) < 0.01 * length, `the cursor at ${now} of ${length}`);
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
  await page.setInputFiles('#file', threeMinutes());
  await page.waitForFunction(() => !document.getElementById('render-box').disabled);
  const renders = await page.evaluate(() => document.body.dataset.rendered || '0');

  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('progress').value > 0.05);
  const short = join(work, 'one-second.wav');
  writeFileSync(short, wavFile(48000, 1, 48000));
  await page.setInputFiles('#file', short);
  await page.waitForFunction(() => document.getElementById('file-info').textContent.startsWith('one-second.wav'));
  // The render button is free again only once the old render has ended (dropped, or run to its end).
  await page.waitForFunction(() => document.getElementById('render').getAttribute('aria-disabled') === 'false', null, { timeout: 60000 });
  // The old file's render may have finished while the new one was read, but nothing of it is left.
  assert.deepEqual([await page.isVisible('#download-wav'), await page.isVisible('#download-state')], [false, false]);
  assert.equal(await page.textContent('#render-info'), '');
  assert.deepEqual([await page.isVisible('#render-summary'), await page.isVisible('#plot')], [false, false]);
  assert.ok(Number(await page.evaluate(() => document.body.dataset.rendered || '0')) <= Number(renders) + 1);
});

// The first with nothing loaded before; each of the others with the demo loaded and rendered,
// which it must leave loaded, playable and offered.
const refusals = [
  { name: 'broken.wav', bytes: () => Buffer.concat([Buffer.from('RIFF\x24\x00\x00\x00WAVEjunk', 'latin1'), Buffer.alloc(400, 7)]), message: /^The browser could not decode broken\.wav: its WAV data is damaged or cut short\.$/, drop: true },
  { name: 'not-audio.mp3', bytes: () => Buffer.from('This is a text file, not audio.\n'.repeat(40)), message: /could not decode not-audio\.mp3/, drop: true },
  { name: 'empty.flac', bytes: () => Buffer.alloc(0), message: /empty\.flac is empty/ },
  // A sound header over no samples (what sox writes for `trim 0 0`): not damaged, only empty.
  { name: 'zero.wav', bytes: () => wavFile(48000, 2, 0), message: /^zero\.wav holds no audio: it is a WAV file of 0 samples, with nothing to play or render\.$/ },
  { name: 'surround.wav', bytes: () => wavFile(48000, 6, 4800), message: /surround\.wav has 6 channels; .* mono or stereo/ },
  { name: 'slow.wav', bytes: () => wavFile(500, 1, 500), message: /slow\.wav is at 500 Hz; the compressor runs at 1,000 Hz to 1,536,000 Hz/ },
  { name: 'three-hours.wav', bytes: () => wavFile(1000, 1, 3 * 3600 * 1000, 1), message: /three-hours\.wav is 3 h 00 min long; this page takes files up to 20 minutes/ },
];

refusals.forEach((refusal, row) => {
  test(`${refusal.name}: a clear message, the file loaded before kept, nothing stuck`, async () => {
    if (row === 0) {
      await page.reload();
      await page.waitForSelector('body[data-ready=true]');
    } else if (row === 1) {
      await loadDemo();
      await renderNow();
    }
    const before = {
      info: await page.textContent('#file-info'),
      disabled: await page.$$eval('fieldset', (sets) => sets.map((set) => set.disabled)),
      offered: await page.isVisible('#download-wav'),
    };
    assert.equal(before.info === 'No file loaded.', row === 0);

    const path = join(work, refusal.name);
    writeFileSync(path, refusal.bytes());
    const loads = await page.evaluate(() => Number(document.body.dataset.loads || 0));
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
    await page.waitForFunction((n) => Number(document.body.dataset.loads || 0) > n, loads);
    assert.ok(await page.isVisible('#message'));
    assert.match(await page.textContent('#message'), refusal.message);
    assert.deepEqual({
      info: await page.textContent('#file-info'),
      disabled: await page.$$eval('fieldset', (sets) => sets.map((set) => set.disabled)),
      offered: await page.isVisible('#download-wav'),
    }, before);
    if (before.offered) {
      const [started] = await Promise.all([page.waitForEvent('download'), page.click('#download-wav')]);
      assert.equal(await started.failure(), null);
    }
    // The message can be put away while the user carries on with the file loaded before.
    await page.click('#message-close');
    assert.ok(await page.isHidden('#message'));
    // A good file still loads afterwards.
    await loadDemo();
    assert.ok(await page.isHidden('#message'));
  });
});

test('the factory presets: the plug-in\'s list, each setting the knobs, a render equal to tessel-render --preset', async () => {
  const names = await page.$$eval('#preset option', (options) => options.slice(1).map((o) => o.textContent));
  const listed = execFileSync(env('TESSEL_RENDER'), ['--list-presets'], { encoding: 'utf8' })
    .trim().split('\n').map((line) => line.split(/ {2,}/)[0]);
  assert.deepEqual(names, listed);

  await loadDemo();
  await page.selectOption('#preset', { label: 'Upfront Pop' });
  assert.deepEqual([await page.inputValue('#threshold-readout'), await page.inputValue('#gain-readout'), await page.inputValue('#air-readout')],
    ['-24.00 dB', '-1.00 dB', '60.00 %']);
  await renderNow();
  const path = await download('#download-wav', 'preset-web.wav');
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
  await renderNow();
  const path = await download('#download-wav', 'odd-web.wav');
  const bytes = readFileSync(path);
  assert.equal(bytes.length, 44 + 3 * 4801 + 1);
  assert.equal(bytes.readUInt32LE(4), bytes.length - 8);
  assert.equal(bytes[bytes.length - 1], 0);
  // At the page's settings, whatever earlier tests left them at.
  const statePath = await download('#download-state', 'odd.state');
  execFileSync(env('TESSEL_RENDER'), [odd, join(work, 'odd-reference.wav'), '--state', statePath], { stdio: 'pipe' });
  assertSameSamples(readWav(path).samples, readWav(join(work, 'odd-reference.wav')).samples, 'the page\'s odd-sized render against tessel-render\'s');
});

test('typed text reads as in the plug-in\'s editor: the shared table of typed values', async () => {
  const table = readFileSync(new URL('../fixtures/typed-values.tsv', import.meta.url), 'utf8')
    .split('\n').filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));
  const starts = { threshold: '-20', gain: '-20', air: '50' };
  const mismatches = [];
  for (const [id, typed, held, shown] of table) {
    await typeInto(id, starts[id]);
    await typeInto(id, typed);
    const got = { held: Number(await page.getAttribute(`#${id}-knob`, 'aria-valuenow')), shown: await page.inputValue(`#${id}-readout`) };
    if (got.held !== Number(held) || got.shown !== shown) mismatches.push(`${id} "${typed}": ${JSON.stringify(got)}, the plug-in ${held} "${shown}"`);
  }
  assert.deepEqual(mismatches, []);
});

// An AIFF or AIFF-C file of `channels` (arrays of whole numbers, or of floats for 'fl32').
function aiffFile({ rate, bits, channels, compression = null, cutTo = null }) {
  const width = compression === 'fl32' ? 4 : Math.ceil(bits / 8);
  const frames = channels[0].length, dataBytes = frames * channels.length * width;
  const comm = Buffer.alloc(compression ? 26 : 18);
  comm.writeUInt16BE(channels.length, 0); comm.writeUInt32BE(frames, 2); comm.writeUInt16BE(bits, 6);
  // The rate as an 80-bit float: exponent, then the mantissa with its leading one.
  const exponent = Math.floor(Math.log2(rate));
  comm.writeUInt16BE(16383 + exponent, 8);
  comm.writeUInt32BE(rate * 2 ** (31 - exponent), 10);
  if (compression) { comm.write(compression, 18, 'latin1'); comm.writeUInt8(0, 22); }
  const data = Buffer.alloc(8 + dataBytes);
  let at = 8;
  for (let f = 0; f < frames; ++f) {
    for (const samples of channels) {
      if (compression === 'fl32') data.writeFloatBE(samples[f], at);
      else if (compression === 'sowt') data.writeIntLE(samples[f], at, width);
      else data.writeIntBE(samples[f], at, width);
      at += width;
    }
  }
  const chunk = (id, body) => Buffer.concat([Buffer.from(id, 'latin1'), Buffer.from([body.length >>> 24, (body.length >> 16) & 255, (body.length >> 8) & 255, body.length & 255]), body, Buffer.alloc(body.length & 1)]);
  const form = Buffer.concat([Buffer.from(compression ? 'AIFC' : 'AIFF', 'latin1'), chunk('COMM', comm), chunk('SSND', data)]);
  const file = Buffer.concat([Buffer.from('FORM', 'latin1'), Buffer.alloc(4), form]);
  file.writeUInt32BE(form.length, 4);
  return cutTo === null ? file : file.subarray(0, cutTo);
}

const tone = (frames, full, phase = 0) => Array.from({ length: frames }, (_, i) => Math.round(full * 0.7 * Math.sin(i / 9 + phase) * (i % 4000 < 2500 ? 1 : 0.05)));

test('AIFF and AIFF-C load and render to tessel-render\'s bits; what cannot be read is refused by name', async () => {
  const cases = [
    { name: 'mono-16.aiff', rate: 48000, bits: 16, channels: [tone(24000, 32767)] },
    { name: 'stereo-24.aif', rate: 44100, bits: 24, channels: [tone(22050, 8388607), tone(22050, 8388607, 1)] },
    { name: 'signed-8.aiff', rate: 22050, bits: 8, channels: [tone(11025, 127)] },
    { name: 'whole-32.aiff', rate: 96000, bits: 32, channels: [tone(48000, 2147483647)] },
    { name: 'little-16.aifc', rate: 48000, bits: 16, compression: 'sowt', channels: [tone(24000, 32767), tone(24000, 32767, 2)] },
    { name: 'float.aifc', rate: 48000, bits: 32, compression: 'fl32', channels: [tone(24000, 32767).map((v) => v / 20000)] },
  ];
  await typeInto('threshold', '-24');
  await typeInto('gain', '-2');
  await typeInto('air', '70');
  for (const c of cases) {
    const path = join(work, c.name);
    writeFileSync(path, aiffFile(c));
    await load(page, path);
    assert.ok(await page.isHidden('#message'), `${c.name}: ${await page.textContent('#message')}`);
    const mono = c.channels.length === 1 ? 'mono' : 'stereo';
    assert.match(await page.textContent('#file-info'), new RegExp(`^${c.name.replace('.', '\\.')}: .*, ${mono}, ${c.rate.toLocaleString('en-US')} Hz$`));
    await renderNow();
    await download('#download-wav', `${c.name}.web.wav`);
    execFileSync(env('TESSEL_RENDER'), [path, join(work, `${c.name}.ref.wav`), '--threshold', '-24', '--gain', '-2', '--air', '70'], { stdio: 'pipe' });
    assertSameSamples(readWav(join(work, `${c.name}.web.wav`)).samples, readWav(join(work, `${c.name}.ref.wav`)).samples, c.name);
  }

  const cut = join(work, 'cut.aiff');
  writeFileSync(cut, aiffFile({ rate: 48000, bits: 16, channels: [tone(48000, 32767)], cutTo: 2000 }));
  await load(page, cut);
  assert.match(await page.textContent('#message'), /^cut\.aiff is cut short: its header promises 1\.0 s, it holds 0\.0 s\. The page loaded what is there\.$/);

  const compressed = join(work, 'law.aifc');
  writeFileSync(compressed, aiffFile({ rate: 8000, bits: 16, compression: 'ulaw', channels: [tone(800, 32767)] }));
  await load(page, compressed);
  assert.match(await page.textContent('#message'), /^law\.aifc could not be read: its AIFF-C data is compressed \(ulaw\), which this page does not read; convert it to WAV or plain AIFF\.$/);
  assert.match(await page.textContent('#file-info'), /^cut\.aiff: /);
});

test('the plot: time labels apart and the last one whole, legends beside the data, text the same size at any width', async () => {
  // Widths of the page's plot on a desktop and at 390 and 360 px; lengths whose steps crowd the axis.
  const drawn = await page.evaluate(async () => {
    const { Trace, drawPlot } = await import('./plot.js');
    const results = [];
    for (const width of [720, 372, 342]) {
      for (const seconds of [9.5, 12.8, 59, 600, 3700]) {
        const canvas = document.createElement('canvas');
        canvas.style.width = `${width}px`;
        canvas.style.height = `${Math.round(width * 0.6)}px`;
        document.body.append(canvas);
        const trace = new Trace(Math.round(seconds * 48000));
        trace.inputPeak.fill(0.5); trace.outputPeak.fill(0.4); trace.compressor.fill(3); trace.limiter.fill(1);
        const layout = drawPlot(canvas, trace, 48000);
        const g = canvas.getContext('2d');
        const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
        // Text in the bottom label row: columns whose pixels stand out from the picture's background.
        const density = canvas.width / width;
        const rowTop = Math.round((layout.panels[1].plot.y + layout.panels[1].plot.h + 3) * density);
        const background = data.slice(0, 3);
        const inked = new Array(canvas.width).fill(false);
        for (let y = rowTop; y < canvas.height; ++y) {
          for (let x = 0; x < canvas.width; ++x) {
            const i = 4 * (y * canvas.width + x);
            if (Math.abs(data[i] - background[0]) + Math.abs(data[i + 1] - background[1]) + Math.abs(data[i + 2] - background[2]) > 90) inked[x] = true;
          }
        }
        canvas.remove();
        const columns = inked.flatMap((on, x) => (on ? [x / density] : []));
        results.push({ width, seconds, columns, panels: layout.panels, backing: canvas.width / density });
      }
    }
    return results;
  });
  for (const { width, seconds, columns, panels, backing } of drawn) {
    const at = `at ${width} px, ${seconds} s`;
    assert.equal(backing, width, 'drawn at its size on the page');
    // Ten minutes end on a label at the right edge, kept whole inside the picture.
    const rightmost = Math.max(...columns);
    assert.ok((seconds !== 600 || rightmost > width - 60) && rightmost < width - 2, `${at} the last time label ends at ${rightmost}`);
    for (const { plot, legend } of panels) {
      const overlaps = legend.x < plot.x + plot.w && plot.x < legend.x + legend.w && legend.y < plot.y + plot.h && plot.y < legend.y + legend.h;
      assert.ok(!overlaps && legend.x >= 0 && legend.x + legend.w <= width, `${at} the legend ${JSON.stringify(legend)} keeps off the data ${JSON.stringify(plot)}`);
    }
    // Each label drawn where the layout says, at least 8 px from the next ("9 s10 s" is a collision),
    // and nothing else inked in their row.
    const labels = panels[1].plot.labels ?? [];
    assert.ok(labels.length >= 2, `${at}: ${labels.length} time labels`);
    labels.slice(1).forEach((label, i) => assert.ok(label.x - (labels[i].x + labels[i].w) >= 8,
      `${at}: "${labels[i].text}" and "${label.text}" are ${(label.x - labels[i].x - labels[i].w).toFixed(1)} px apart`));
    const stray = columns.filter((x) => !labels.some((l) => x >= l.x - 1.5 && x <= l.x + l.w + 1.5));
    assert.deepEqual(stray, [], `${at}: text outside the labels laid out`);
  }
});

test('on a phone: no sideways scroll, the knobs, their values, the presets and the transport on the first screen, typing by keyboard and touch', async () => {
  for (const viewport of [{ width: 390, height: 844 }, { width: 360, height: 740 }]) {
    const phone = await openPage({ viewport, isMobile: true, hasTouch: true, deviceScaleFactor: 3 });
    try {
      const p = phone.page;
      await p.screenshot({ path: join(artefacts, `phone-${viewport.width}.png`) });
      assert.deepEqual(await p.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]), [viewport.width, viewport.width]);
      const boxes = {};
      for (const id of ['threshold-knob', 'gain-knob', 'air-knob', 'threshold-readout', 'gain-readout', 'air-readout', 'preset', 'play', 'bypass', 'seek']) {
        boxes[id] = await p.locator(`#${id}`).boundingBox();
        assert.ok(await p.isVisible(`#${id}`), `#${id} is shown`);
      }
      if (viewport.height === 844) {
        for (const [id, box] of Object.entries(boxes)) {
          assert.ok(box.x >= 0 && box.x + box.width <= viewport.width && box.y >= 0 && box.y + box.height <= viewport.height,
            `#${id} ${JSON.stringify(box)} on the first ${viewport.width} × ${viewport.height} screen`);
        }
      }
      // Values readable without a hover: the read-outs show them at a legible size.
      assert.equal(await p.inputValue('#air-readout'), await p.getAttribute('#air-knob', 'aria-valuetext'));
      const text = await p.$eval('#air-readout', (r) => parseFloat(getComputedStyle(r).fontSize) * r.getBoundingClientRect().width / r.offsetWidth);
      assert.ok(text >= 11.5, `read-out text ${text} px`);
      // A phone has nothing to drop from.
      assert.doesNotMatch(await p.innerText('#drop'), /drop/i);

      // A tap on a read-out opens it for typing; a knob with the keyboard takes typed digits.
      await p.tap('#gain-readout');
      assert.equal(await p.evaluate(() => document.activeElement?.id), 'gain-readout');
      await p.fill('#gain-readout', '-7.5');
      await p.press('#gain-readout', 'Enter');
      assert.equal(await p.inputValue('#gain-readout'), '-7.50 dB');
      await p.focus('#air-knob');
      await p.keyboard.type('25');
      await p.keyboard.press('Enter');
      assert.equal(await p.inputValue('#air-readout'), '25.00 %');

      // With a file rendered, every control a finger uses takes at least 44 × 44 CSS pixels (the
      // checkbox through its label), and no figure of the summary is broken across lines.
      await load(p);
      const renders = Number(await p.evaluate(() => document.body.dataset.rendered || 0));
      await p.tap('#render');
      await p.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, renders, { timeout: 60000 });
      const small = [];
      for (const selector of ['#threshold-readout', '#gain-readout', '#air-readout', '#preset', '#play', '#bypass', '#loop', '#loop-start', '#loop-end',
        '#seek', 'label:has(> #equal-loudness)', 'label[for=file]', '#demo', '#render', '#download-wav', '#download-state']) {
        const box = await p.locator(selector).boundingBox();
        if (box.width < 44 || box.height < 44) small.push(`${selector} ${box.width.toFixed(1)} × ${box.height.toFixed(1)}`);
      }
      assert.deepEqual(small, [], `at ${viewport.width} px`);
      const broken = await p.$eval('#render-summary', (summary) => {
        const found = [];
        const walker = document.createTreeWalker(summary, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const m of node.data.matchAll(/(peak|RMS) -?\d+\.\d dBFS|(compressor|limiter) up to \d+\.\d dB/g)) {
            const range = document.createRange();
            range.setStart(node, m.index);
            range.setEnd(node, m.index + m[0].length);
            const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
            if (lines.size > 1) found.push(m[0]);
          }
        }
        return found;
      });
      assert.deepEqual(broken, [], `at ${viewport.width} px figures broken across lines`);
      await p.screenshot({ path: join(artefacts, `phone-${viewport.width}-rendered.png`), fullPage: true });
    } finally {
      await phone.close();
    }
  }
});

// The factory presets as tessel-render lists them: name and the three read-outs.
function listedPresets() {
  return execFileSync(env('TESSEL_RENDER'), ['--list-presets'], { encoding: 'utf8' }).trim().split('\n').map((line) => {
    const [, name, threshold, gain, air] = line.match(/^(.+?) {2,}threshold (\S+ dB), gain (\S+ dB), air (\S+ %)/);
    return { name, shown: [threshold, gain, air] };
  });
}

const readouts = () => Promise.all(['threshold', 'gain', 'air'].map((id) => page.inputValue(`#${id}-readout`)));

test('the preset menu shows the preset in force, walks by arrow keys, says Custom once a knob moves; a first visit starts on a preset', async () => {
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  const presets = listedPresets();
  // Not the plug-in's Threshold 0 dB, where nothing happens; and the page says so.
  assert.equal(await page.inputValue('#preset'), presets[0].name);
  assert.deepEqual(await readouts(), presets[0].shown);
  assert.match(await page.textContent('#preset-note'), new RegExp(`^The page starts on ${presets[0].name}; the plug-in starts at Threshold 0\\.0 dB, which leaves a vocal untouched\\.$`));

  // Down to the last preset and back up to the first, each applied as it is reached.
  await page.focus('#preset');
  const walk = [...presets.slice(1).map((p) => ['ArrowDown', p]), ...presets.slice(0, -1).reverse().map((p) => ['ArrowUp', p])];
  for (const [key, preset] of walk) {
    await page.keyboard.press(key);
    assert.deepEqual([await page.inputValue('#preset'), ...await readouts()], [preset.name, ...preset.shown], `${key} to ${preset.name}`);
  }

  // A knob moved off the preset: Custom; moved back onto it: the preset again.
  await typeInto('threshold', '-11');
  assert.equal(await page.$eval('#preset', (menu) => menu.selectedOptions[0].textContent), 'Custom settings');
  await typeInto('threshold', presets[0].shown[0]);
  assert.equal(await page.inputValue('#preset'), presets[0].name);

  // Rendered at the plug-in's Threshold, the page says why nothing happened.
  await typeInto('threshold', '0');
  await load(page);
  await renderNow();
  assert.match(await page.textContent('#render-info'), /The compressor did not act: Threshold is above this file's level; turn it down or pick a preset\.$/);
});

// A 3-minute mono WAV: long enough that a render is still running while a test acts.
function threeMinutes() {
  const path = join(work, 'three-minutes.wav');
  const frames = 3 * 60 * 48000;
  const b = wavFile(48000, 1, frames);
  for (let i = 0; i < frames; ++i) b.writeInt16LE(Math.round(12000 * Math.sin(i / 7)), 44 + 2 * i);
  writeFileSync(path, b);
  return path;
}

test('playback stops when asked while a render runs', async () => {
  await load(page, threeMinutes());
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  const renders = Number(await page.evaluate(() => document.body.dataset.rendered || 0));
  await page.click('#render');
  // Stop pressed between two slices of the render, so it is surely still running.
  const during = await page.evaluate(() => new Promise((resolve) => {
    const look = () => {
      if (document.getElementById('progress').value <= 0.02) { setTimeout(look, 0); return; }
      const running = document.getElementById('progress').value < 1;
      document.getElementById('play').click();
      resolve(running);
    };
    look();
  }));
  assert.ok(during, 'the render was still running');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Play', null, { timeout: 5000 });
  await page.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, renders, { timeout: 120000 });
});

test('the keyboard stays where the user was: Enter or Escape in a read-out, Render pressed by keyboard; arrows move a knob by a step that shows', async () => {
  await load(page);
  await page.focus('#gain-knob');
  await page.keyboard.press('Enter');
  await page.keyboard.type('-3');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'gain-knob');
  // Half a decibel an arrow, the parameter's 0.01 with Shift.
  for (const [key, shown] of [['ArrowUp', '-2.50 dB'], ['Shift+ArrowDown', '-2.51 dB'], ['ArrowLeft', '-3.01 dB']]) {
    await page.keyboard.press(key);
    assert.equal(await page.inputValue('#gain-readout'), shown, key);
  }
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'gain-knob');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.inputValue('#gain-readout'), '-2.51 dB');

  const renders = Number(await page.evaluate(() => document.body.dataset.rendered || 0));
  await page.focus('#render');
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, renders, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'render');
});

// The ids (or tag names) of the tab stops, in order, from the first knob (the page's first).
async function tabStops(p) {
  await p.focus('#threshold-knob');
  const stops = ['threshold-knob'];
  for (let i = 0; i < 40; ++i) {
    await p.keyboard.press('Tab');
    const stop = await p.evaluate(() => (document.activeElement === document.body ? null : document.activeElement.id || document.activeElement.tagName));
    if (stop === null || stops.includes(stop)) break;
    stops.push(stop);
  }
  return stops;
}

test('every tab stop does something: none on the drop zone, none on the position bar while nothing is loaded', async () => {
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  const empty = await tabStops(page);
  for (const id of ['preset', 'file', 'demo', 'threshold-knob']) assert.ok(empty.includes(id), `${id} in ${empty}`);
  for (const id of ['drop', 'seek']) assert.ok(!empty.includes(id), `${id} in ${empty}`);
  assert.equal(await page.getAttribute('#seek', 'aria-disabled'), 'true');
  await load(page);
  await page.waitForFunction(() => !document.getElementById('listen').disabled);
  const loaded = await tabStops(page);
  assert.ok(loaded.includes('seek') && !loaded.includes('drop'), `${loaded}`);
});

test('nothing moves while a knob turns and the loudness is measured again, on a desktop and a phone', async () => {
  for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    const phoneOrDesktop = await openPage({ viewport });
    try {
      const p = phoneOrDesktop.page;
      await load(p);
      await p.waitForFunction(() => Number(document.body.dataset.loudness || 0) > 0, null, { timeout: 60000 });
      await p.click('#render');
      await p.waitForFunction(() => Number(document.body.dataset.rendered || 0) > 0, null, { timeout: 60000 });
      const measured = await p.evaluate(() => Number(document.body.dataset.loudness));
      // Every frame from the first key press until the new figures are in and shown.
      await p.evaluate(() => {
        const ids = ['meter-limiter', 'render', 'download-wav', 'plot'];
        // On the page, not in the window: a scroll to the focused knob is no move.
        const top = (id) => document.getElementById(id).getBoundingClientRect().top + window.scrollY;
        const first = ids.map(top);
        window.moves = [];
        window.sampling = true;
        const look = () => {
          ids.forEach((id, i) => { if (top(id) !== first[i]) window.moves.push(`${id} by ${top(id) - first[i]} px`); });
          if (window.sampling) requestAnimationFrame(look);
        };
        look();
      });
      await p.focus('#threshold-knob');
      for (let i = 0; i < 12; ++i) await p.keyboard.press('ArrowDown');
      await p.waitForFunction((n) => Number(document.body.dataset.loudness) > n, measured, { timeout: 60000 });
      await p.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const moves = await p.evaluate(() => { window.sampling = false; return window.moves; });
      await p.screenshot({ path: join(artefacts, `knob-moved-${viewport.width}.png`), fullPage: true });
      assert.deepEqual([...new Set(moves)], [], `at ${viewport.width} px`);
    } finally {
      await phoneOrDesktop.close();
    }
  }
});

test('the plot shows where playback is', async () => {
  await load(page);
  await renderNow();
  const axis = await page.evaluate(async () => (await import('./app.js')).plotTimeAxis());
  const seconds = await page.evaluate(async () => { const b = (await import('./app.js')).listenedBuffer(); return b.length / b.sampleRate; });
  const head = async () => {
    const [plot, line] = [await page.locator('#plot').boundingBox(), await page.locator('#playhead').boundingBox()];
    return line && (line.x + line.width / 2 - plot.x);
  };
  for (const at of [0, 3, seconds * 0.8]) {
    await page.evaluate(async (s) => (await import('./app.js')).seekTo(s), at);
    assert.ok(await page.isVisible('#playhead'), 'a playhead is shown');
    const x = await head();
    assert.ok(Math.abs(x - (axis.x + (at / seconds) * axis.w)) < 1.5, `at ${at} s the playhead is at ${x}, the axis from ${axis.x} over ${axis.w}`);
  }
  // It follows playback.
  await page.evaluate(async () => (await import('./app.js')).seekTo(1));
  const before = await head();
  await page.click('#play');
  await page.waitForFunction(() => Number(document.getElementById('seek').getAttribute('aria-valuenow')) > 1.5);
  await page.click('#play');
  assert.ok(await head() > before + 2, 'the playhead moved with playback');
});

test('opened from disk, the page says why it does nothing and how to serve it', async () => {
  assert.ok(await page.isHidden('#from-disk'), 'served, no such message');
  const disk = await openPage({ url: `file://${env('TESSEL_WEB_DIR')}/index.html` });
  try {
    await disk.page.waitForLoadState('load');
    assert.ok(await disk.page.isVisible('#from-disk'));
    const text = await disk.page.innerText('#from-disk');
    assert.match(text, /served, not opened from disk/);
    assert.match(text, /bash scripts\/web\.sh/);
    assert.match(text, /python3 -m http\.server -d build\/web --bind 127\.0\.0\.1 8000/);
    await disk.page.screenshot({ path: join(artefacts, 'from-disk.png') });
  } finally {
    await disk.close();
  }
});

test('no request beyond the page\'s own files', () => {
  const own = ['/', '/index.html', '/style.css', '/app.js', '/editor.js', '/audio-files.js', '/plot.js', '/tessel-engine.js',
    '/worklet.js', '/loudness.js', '/tessel.wasm', '/background.png', '/vocal-phrase.flac'];
  const elsewhere = requested.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:')
    && !(url.startsWith(`${server.origin}/`) && own.includes(new URL(url).pathname)));
  assert.deepEqual(elsewhere, []);
});
