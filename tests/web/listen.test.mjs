// Listening on the page as a vocal engineer expects, in Debian's Chromium: the loudness measure
// against known figures, seeks and loops landing on the asked frame with the engine running on
// (the worklet in an OfflineAudioContext against the engine fed the same frames), the bypass at
// the processed sound's loudness, A/B switches without a gap or a click, and the transport used
// by pointer and keyboard in a phone-sized window.
//
// Environment: TESSEL_WEB_DIR, TESSEL_RENDER, TESSEL_DEMO_FILE, TESSEL_TEST_ARTEFACTS.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { integratedLoudness, kWeighting } from '../../web/loudness.js';
import { env, load, openPage, readWav, typeInto } from './harness.mjs';

const work = mkdtempSync(join(tmpdir(), 'tessel-listen-'));
const artefacts = process.env.TESSEL_TEST_ARTEFACTS ?? work;
mkdirSync(artefacts, { recursive: true });
let opened, page;

before(async () => {
  opened = await openPage();
  ({ page } = opened);
});

after(async () => {
  if (page) await page.screenshot({ path: join(artefacts, 'listen-at-end.png'), fullPage: true }).catch(() => {});
  await opened?.close();
  rmSync(work, { recursive: true, force: true });
});

const sine = (rate, frequency, dbfs, seconds) => Float32Array.from({ length: Math.round(rate * seconds) },
  (_, i) => 10 ** (dbfs / 20) * Math.sin(2 * Math.PI * frequency * i / rate));
const joined = (...parts) => {
  const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  return out;
};

test('BS.1770 integrated loudness: the standard\'s filter and known figures, gates included', () => {
  // The K-weighting designed for 48 kHz is the standard's own pair of filters.
  const [shelf, highPass] = kWeighting(48000);
  const published = [[shelf, [1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585]],
    [highPass, [1, -2, 1, -1.99004745483398, 0.99007225036621]]];
  for (const [stage, [b0, b1, b2, a1, a2]] of published) {
    for (const [got, want] of [[stage.b0, b0], [stage.b1, b1], [stage.b2, b2], [stage.a1, a1], [stage.a2, a2]]) assert.ok(Math.abs(got - want) < 1e-11, `${got} against ${want}`);
  }

  // EBU's test signals (1 kHz sines, stereo at the same level in both channels) and the 997 Hz
  // full-scale mono sine. The quiet parts must fall under the relative gate, the -80 dBFS sine
  // under the absolute one.
  const cases = [
    { name: '997 Hz at 0 dBFS, mono, 48 kHz', rate: 48000, mono: true, parts: [[997, 0, 20]], lufs: -3.01, within: 0.01 },
    { name: '997 Hz at 0 dBFS, mono, 44.1 kHz', rate: 44100, mono: true, parts: [[997, 0, 20]], lufs: -3.01, within: 0.01 },
    { name: '1 kHz at -23 dBFS, stereo', rate: 48000, parts: [[1000, -23, 20]], lufs: -23, within: 0.1 },
    { name: '-36, -23, -36 dBFS (10, 60, 10 s)', rate: 48000, parts: [[1000, -36, 10], [1000, -23, 60], [1000, -36, 10]], lufs: -23, within: 0.1 },
    { name: '-72, -36, -23, -36, -72 dBFS, 44.1 kHz', rate: 44100, parts: [[1000, -72, 10], [1000, -36, 10], [1000, -23, 60], [1000, -36, 10], [1000, -72, 10]], lufs: -23, within: 0.1 },
    { name: 'only -80 dBFS: under the absolute gate', rate: 48000, parts: [[1000, -80, 10]], lufs: -Infinity, within: 0 },
    { name: 'shorter than a block', rate: 48000, parts: [[1000, 0, 0.39]], lufs: -Infinity, within: 0 },
  ];
  for (const c of cases) {
    const signal = joined(...c.parts.map(([f, db, s]) => sine(c.rate, f, db, s)));
    const lufs = integratedLoudness(c.mono ? [signal] : [signal, signal], c.rate);
    if (c.lufs === -Infinity) assert.equal(lufs, -Infinity, c.name);
    else assert.ok(Math.abs(lufs - c.lufs) <= c.within, `${c.name}: ${lufs.toFixed(3)} LUFS`);
  }
});

// Runs in the page: the loaded file through the live worklet in an OfflineAudioContext for
// `frames`, messages sent at exact frames (each taken before audio goes on), and the same input
// sequence (`spans` of the file, in order) through a fresh engine fed as the worklet feeds it.
// Returns where the two first differ (-1: nowhere) and, when asked, the output itself.
async function liveAgainstEngine({ from = 0, loop = null, values = {}, messages = [], spans, frames, keep = false }) {
  return page.evaluate(async ({ from, loop, values, messages, spans, frames, keep }) => {
    const app = await import('./app.js');
    const buffer = app.listenedBuffer();
    const rate = buffer.sampleRate, channels = buffer.numberOfChannels;
    const context = new OfflineAudioContext(channels, frames, rate);
    const { node, latency } = await app.makeLiveGraph(context, buffer, { from, loop, values });
    const waiting = new Map();
    node.port.onmessage = (event) => { if (event.data.type === 'done') waiting.get(event.data.id)?.(); };
    messages.forEach((m, id) => {
      context.suspend(m.at / rate).then(async () => {
        await new Promise((resolve) => { waiting.set(id, resolve); node.port.postMessage({ ...m.message, id }); });
        await context.resume();
      });
    });
    const rendered = await context.startRendering();
    const live = Array.from({ length: channels }, (_, c) => rendered.getChannelData(c));

    const engine = app.newEngine();
    const held = { ...app.heldValues(), ...values };
    engine.setThreshold(held.threshold);
    engine.setGain(held.gain);
    engine.setAir(held.air);
    engine.setBypass(held.bypass);
    engine.setDryGain(held.dryGain);
    engine.prepare(rate, channels);
    const input = Array.from({ length: channels }, () => new Float32Array(frames));
    let at = 0;
    for (const [start, end] of spans) {
      for (let c = 0; c < channels; ++c) input[c].set(buffer.getChannelData(c).subarray(start, Math.min(end, start + frames - at)), at);
      at += Math.min(end - start, frames - at);
    }
    const expected = input.map((ch) => ch.slice());
    for (let start = 0; start < frames; start += 128) engine.process(expected, start, expected, start, Math.min(128, frames - start));
    engine.destroy();
    let first = -1;
    for (let c = 0; c < channels && first < 0; ++c) first = live[c].findIndex((x, i) => !Object.is(x, expected[c][i]));
    return { first, latency, fed: at, output: keep ? Array.from(live[0]) : null };
  }, { from, loop, values, messages, spans, frames, keep });
}

test('a seek lands on the asked frame and a loop wraps at its end, the engine running on', async () => {
  await load(page);
  await typeInto(page, 'threshold', '-24');
  const length = await page.evaluate(async () => (await import('./app.js')).listenedBuffer().length);
  const seek = (at, to) => ({ at, message: { type: 'seek', value: to } });
  const cases = [
    { name: 'forward while playing', frames: 200000, messages: [seek(51200, 400123)], spans: [[0, 51200], [400123, length]] },
    { name: 'back, then forward again', frames: 200000, from: 300000, messages: [seek(38400, 7), seek(102400, 511000)],
      spans: [[300000, 338400], [7, 64007], [511000, length]] },
    { name: 'a region looped', frames: 160000, from: 90001, loop: { on: true, start: 100003, end: 150017 },
      spans: [[90001, 150017], [100003, 150017], [100003, 150017], [100003, 150017]] },
    { name: 'the whole file looped', frames: 60000, from: length - 20011, loop: { on: true, start: 0, end: length },
      spans: [[length - 20011, length], [0, length]] },
    { name: 'a seek past the region plays on to the end, then silence', frames: 80000, loop: { on: true, start: 1000, end: 2000 },
      messages: [seek(1280, length - 30000)], spans: [[0, 1280], [length - 30000, length]] },
  ];
  for (const c of cases) {
    const result = await liveAgainstEngine(c);
    assert.equal(result.first, -1, `${c.name}: the worklet's output differs from the engine fed the same frames at ${result.first}`);
  }
});

// The largest sample-to-sample step in [from, to).
const largestStep = (x, from, to) => { let m = 0; for (let i = Math.max(1, from); i < to; ++i) m = Math.max(m, Math.abs(x[i] - x[i - 1])); return m; };

test('equal-loudness A/B: the page\'s figures, the bypass at the processed loudness, switches without a gap or a click', async () => {
  for (const [id, text] of [['threshold', '-18'], ['gain', '-1'], ['air', '50']]) await typeInto(page, id, text);
  const measured = await page.evaluate(() => Number(document.body.dataset.loudness || 0));
  await load(page);
  await page.waitForFunction((n) => Number(document.body.dataset.loudness || 0) > n, measured, { timeout: 60000 });
  const figures = await page.evaluate(async () => (await import('./app.js')).loudnessFigures());
  const info = await page.textContent('#loudness-info');
  const sign = (x) => x.toFixed(1).replace('-', '−');
  const db = 20 * Math.log10(figures.dryGain);
  // Raised, the demo's bypass peaks past full scale, and the page says so.
  const peak = 20 * Math.log10(figures.inputPeak) + db;
  assert.equal(info, `Processed ${sign(figures.processed)} LUFS · Bypassed ${sign(figures.input)} LUFS · bypass ${db < 0 ? 'lowered' : 'raised'} ${Math.abs(db).toFixed(1)} dB` +
    (peak > 0 ? ` (its peaks reach +${peak.toFixed(1)} dBFS and clip)` : ''));
  console.log(`demo at Threshold -18, Gain -1, Air 50: ${info}`);

  // The page's figures are the file's and tessel-render's output's, measured apart from the page.
  const demo = join(work, 'demo.wav');
  execFileSync('sox', [env('TESSEL_DEMO_FILE'), '-e', 'floating-point', '-b', '32', demo]);
  const rendered = join(work, 'rendered.wav');
  execFileSync(env('TESSEL_RENDER'), [env('TESSEL_DEMO_FILE'), rendered, '--float', '--threshold', '-18', '--gain', '-1', '--air', '50'], { stdio: 'pipe' });
  const input = readWav(demo).samples;
  assert.ok(Math.abs(figures.input - integratedLoudness([input], 48000)) < 0.01);
  assert.equal(figures.inputPeak, input.reduce((m, x) => Math.max(m, Math.abs(x)), 0));
  assert.ok(Math.abs(figures.processed - integratedLoudness([readWav(rendered).samples], 48000)) < 0.01);

  // Heard live, bypassed at the page's gain and processed: within 0.1 LU of each other; the
  // bypassed output is the input a look-ahead later times the gain, to the bit.
  const whole = await page.evaluate(async () => {
    const app = await import('./app.js');
    const { integratedLoudness } = await import('./loudness.js');
    const buffer = app.listenedBuffer();
    const run = async (bypass) => {
      const context = new OfflineAudioContext(1, buffer.length, buffer.sampleRate);
      const { latency } = await app.makeLiveGraph(context, buffer, { values: { bypass } });
      return { output: (await context.startRendering()).getChannelData(0), latency };
    };
    const bypassed = await run(true), processed = await run(false);
    const input = buffer.getChannelData(0), gain = Math.fround(app.loudnessFigures().dryGain);
    const first = bypassed.output.findIndex((x, i) => x !== (i < bypassed.latency ? 0 : Math.fround(input[i - bypassed.latency] * gain)));
    return { bypassed: integratedLoudness([bypassed.output], buffer.sampleRate), processed: integratedLoudness([processed.output], buffer.sampleRate), first };
  });
  assert.equal(whole.first, -1, `the bypassed output is not the delayed input times the gain at ${whole.first}`);
  assert.ok(Math.abs(whole.bypassed - whole.processed) < 0.1, `bypassed ${whole.bypassed.toFixed(2)} LUFS, processed ${whole.processed.toFixed(2)} LUFS`);
  assert.ok(Math.abs(db) > 1, 'the demo at these settings needs its bypass moved');

  // Switches where the voice is loud: to bypass, back after 20 ms, and again 128 frames later
  // (mid-fade). Where the signal sounds, the output is never stuck at zero, and no step is larger
  // than the processed and bypassed signals' own steps allow through a 10 ms crossfade.
  const loud = await page.evaluate(async () => {
    const input = (await import('./app.js')).listenedBuffer().getChannelData(0);
    let best = 0, at = 0;
    for (let start = 0; start + 9600 < input.length; start += 4800) {
      let sum = 0;
      for (let i = start; i < start + 9600; ++i) sum += input[i] * input[i];
      if (sum > best) { best = sum; at = start; }
    }
    return Math.floor(at / 128) * 128;
  });
  const switches = [loud, loud + 1024, loud + 1152];
  const frames = loud + 9600;
  const messages = switches.map((at, i) => ({ at, message: { type: 'bypass', value: i % 2 === 0 } }));
  const spans = [[0, frames]];
  const [switched, wet, dry] = [await liveAgainstEngine({ messages, spans, frames, keep: true }),
    await liveAgainstEngine({ spans, frames, keep: true }), await liveAgainstEngine({ values: { bypass: true }, spans, frames, keep: true })];
  const out = switched.output, fade = 480;
  const region = [switches[0] - 2000, switches[2] + fade + 2000];
  let gapAt = -1;
  for (let i = region[0], run = 0; i < region[1]; ++i) {
    run = out[i] === 0 ? run + 1 : 0;
    if (run > 4 && gapAt < 0) gapAt = i;
  }
  assert.equal(gapAt, -1, `a run of zeros at ${gapAt}`);
  let apart = 0;
  for (let i = region[0]; i < region[1]; ++i) apart = Math.max(apart, Math.abs(wet.output[i] - dry.output[i]));
  const allowed = Math.max(largestStep(wet.output, ...region), largestStep(dry.output, ...region)) + apart / fade;
  assert.ok(largestStep(out, ...region) <= allowed * 1.0001, `a step of ${largestStep(out, ...region)} where the signals allow ${allowed}`);
});

test('the transport by pointer and keyboard, in a phone-sized Listen box', async () => {
  const phone = await openPage({ viewport: { width: 360, height: 740 } });
  try {
    const p = phone.page;
    await load(p);
    await p.waitForFunction(() => !document.getElementById('listen').disabled);
    const box = await p.locator('#listen').boundingBox();
    // Rows of 44 px touch targets (transport, seek bar, the equal-loudness box), the figures and meters.
    assert.ok(box.height <= 280 && box.width <= 360, `the Listen box is ${box.width} × ${box.height}`);
    await p.locator('#listen').screenshot({ path: join(artefacts, 'listen-phone.png') });

    const slider = async () => p.$eval('#seek', (s) => [s.getAttribute('aria-valuenow'), s.getAttribute('aria-valuetext')]);
    const seconds = await p.evaluate(async () => { const b = (await import('./app.js')).listenedBuffer(); return b.length / b.sampleRate; });
    const length = Math.floor(10 * seconds) / 10;
    const shown = (s) => `0:${s.toFixed(1).padStart(4, '0')}`;

    // The keyboard: the bar shows its focus and moves by a second, ten, to either end.
    await p.focus('#loop-end');
    await p.keyboard.press('Tab');
    assert.equal(await p.evaluate(() => document.activeElement?.id), 'seek');
    assert.notEqual(await p.$eval('#seek', (s) => getComputedStyle(s).outlineStyle), 'none');
    for (const [key, at, text] of [['End', seconds, length], ['Home', 0, 0], ['ArrowRight', 1, 1], ['PageUp', 11, 11], ['ArrowLeft', 10, 10]]) {
      await p.keyboard.press(key);
      assert.deepEqual(await slider(), [at.toFixed(1), `${shown(text)} of ${shown(length)}`], key);
    }
    assert.equal(await p.textContent('#position'), `${shown(10)} / ${shown(length)}`);

    // A click at a quarter of the bar, stopped: Play starts there. The loop's edges at the cursor.
    const bar = await p.locator('#seek').boundingBox();
    await p.mouse.click(bar.x + bar.width / 4, bar.y + bar.height / 2);
    const [quarter, quarterText] = await slider();
    assert.ok(Math.abs(quarter - seconds / 4) < 0.1, `a click at a quarter put the cursor at ${quarter} s`);
    await p.click('#loop-start');
    await p.evaluate(async () => (await import('./app.js')).seekTo(5.5));
    assert.equal((await slider())[0], '5.5');
    await p.click('#loop-end');
    assert.deepEqual([await p.getAttribute('#loop', 'aria-pressed'), await p.getAttribute('#loop', 'aria-label'), await p.isVisible('#seek-region')],
      ['true', `Loop ${quarterText.split(' ')[0]} to 0:05.5`, true]);
    await p.click('#loop-clear');
    assert.deepEqual([await p.getAttribute('#loop', 'aria-label'), await p.isVisible('#seek-region')], ['Loop the whole file', false]);
    await p.click('#loop');
    assert.equal(await p.getAttribute('#loop', 'aria-pressed'), 'false');

    await p.evaluate(async () => (await import('./app.js')).seekTo(8));
    await p.click('#play');
    await p.waitForFunction(() => Number(document.getElementById('seek').getAttribute('aria-valuenow')) > 8.05);
    assert.ok(Number((await slider())[0]) < 9, 'playback started at the cursor');
    // A seek while playing: playback goes on from there.
    await p.evaluate(async () => (await import('./app.js')).seekTo(2));
    await p.waitForFunction(() => { const now = Number(document.getElementById('seek').getAttribute('aria-valuenow')); return now > 2.05 && now < 3; });
    await p.click('#play');
    await p.waitForFunction(() => document.getElementById('play').textContent === 'Play');
    // Stop leaves the cursor where playback was, and Play goes on from it.
    const stoppedAt = Number((await slider())[0]);
    assert.ok(stoppedAt > 2);
    await p.click('#play');
    await p.waitForFunction((s) => Number(document.getElementById('seek').getAttribute('aria-valuenow')) > s + 0.05, stoppedAt);
    assert.ok(Number((await slider())[0]) < stoppedAt + 1, 'playback went on from where it stopped');
    await p.click('#play');
  } finally {
    await phone.close();
  }
});
