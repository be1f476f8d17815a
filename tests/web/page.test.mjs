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

function render(...args) {
  execFileSync(env('TESSEL_RENDER'), [env('TESSEL_DEMO_FILE'), ...args], { stdio: 'pipe' });
}

const typeInto = (id, text) => harnessTypeInto(page, id, text);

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
      const renders = Number(await page.evaluate(() => document.body.dataset.rendered || 0));
      await page.click('#render');
      await page.waitForFunction((n) => Number(document.body.dataset.rendered || 0) > n, renders, { timeout: 60000 });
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
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download-wav')]);
      assert.equal(await download.failure(), null);
    }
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
    '/worklet.js', '/loudness.js', '/tessel.wasm', '/background.png', '/vocal-phrase.flac'];
  const elsewhere = requested.filter((url) => !url.startsWith('blob:') && !url.startsWith('data:')
    && !(url.startsWith(`${server.origin}/`) && own.includes(new URL(url).pathname)));
  assert.deepEqual(elsewhere, []);
});
