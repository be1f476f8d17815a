// The page's benchmark in Debian's Chromium: 10 minutes of stereo test signal (the voice of
// tests/helpers/Signals.h, through engine-cases.mjs and the module scripts/web.sh builds, 48 kHz) rendered offline by the page's own render (to 24-bit WAV, with its plots), reported as
// × real time; and the WebAssembly engine alone over the same signal in ns per sample per channel,
// beside the native engine's (TesselWebEngineBenchmark, run first, its figure in argv[2]).
// Usage: node benchmark.mjs WEB-DIR NATIVE-NS [SECONDS]
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

const [webDir, nativeText, secondsText] = process.argv.slice(2);
const seconds = Number(secondsText ?? 600);
const server = await serve(webDir, {
  '/bench/engine-cases.mjs': fileURLToPath(new URL('./engine-cases.mjs', import.meta.url)),
  '/bench/engine-cases.wasm': join(webDir, '..', 'web-tests', 'engine-cases.wasm'),
});
// Root in a container: Chromium's sandbox cannot start there.
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-dev-shm-usage'] });
try {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('body[data-ready=true]');
  const result = await page.evaluate(async (seconds) => {
    const app = await import('./app.js');
    const { caseTable } = await import('./bench/engine-cases.mjs');
    const table = caseTable(await WebAssembly.compileStreaming(fetch('./bench/engine-cases.wasm')));
    const rate = 48000, frames = seconds * rate;
    // The signal as a case of the table's form, read by the same module.
    const [signal] = table.read(`benchmark ${rate} 2 512 -18 -1 50 ${frames} voice`);
    const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: rate });
    for (let c = 0; c < 2; ++c) buffer.copyToChannel(table.input(signal, c), c);
    const values = { threshold: -18, gain: -1, air: 50 };

    const renders = [];
    for (let pass = 0; pass < 3; ++pass) {
      const started = performance.now();
      await app.renderToWav(buffer, values);
      renders.push((performance.now() - started) / 1000);
    }

    // The page's clock is coarse (100 µs where the page is not cross-origin isolated, with
    // jitter), far coarser than a block (about 8 µs): each pass is timed whole, and the time its
    // copies into the engine's buffers take alone, measured the same way, is taken off.
    const input = [buffer.getChannelData(0), buffer.getChannelData(1)];
    const passes = [];
    for (let pass = 0; pass < 5; ++pass) {
      const engine = app.newEngine();
      engine.setThreshold(values.threshold); engine.setGain(values.gain); engine.setAir(values.air);
      engine.prepare(rate, 2);
      const run = (process) => {
        const started = performance.now();
        for (let s = 0; s < frames; s += 512) {
          const n = Math.min(512, frames - s);
          const views = engine.buffers();
          views[0].set(input[0].subarray(s, s + n));
          views[1].set(input[1].subarray(s, s + n));
          if (process) engine.processBuffers(n);
        }
        return performance.now() - started;
      };
      const spent = run(true) - run(false);
      engine.destroy();
      passes.push((spent * 1e6) / frames / 2);
    }
    return { renderSeconds: Math.min(...renders), engineNs: Math.min(...passes) };
  }, seconds);

  const native = Number(nativeText);
  console.log(`signal: ${seconds} s, stereo, 48 kHz; Threshold -18 dB, Gain -1 dB, Air 50 %; blocks of 512`);
  console.log(`page render (engine, 24-bit WAV, plot traces): ${result.renderSeconds.toFixed(2)} s, ${(seconds / result.renderSeconds).toFixed(0)}x real time`);
  console.log(`engine, ns per sample per channel: WebAssembly ${result.engineNs.toFixed(2)}, native ${native.toFixed(2)}, ratio ${(result.engineNs / native).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
