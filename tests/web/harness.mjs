// What the page's Chromium tests share: the built page served on 127.0.0.1 and opened in Debian's
// Chromium (headless, driven by the pinned playwright-core), readers for what the page writes, and
// small WAV files to feed it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { serve } from './serve.mjs';

export const env = (name) => {
  assert.ok(process.env[name], `${name} is not set (the test runs from CTest)`);
  return process.env[name];
};


// Samples of a PCM or float WAV, interleaved: Int32Array of 24-bit values, or Float32Array.
export function readWav(path) {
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


export function assertSameSamples(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  let differing = 0, first = -1;
  for (let i = 0; i < actual.length; ++i) {
    if (!Object.is(actual[i], expected[i])) { if (first < 0) first = i; ++differing; }
  }
  assert.equal(differing, 0, `${what}: ${differing} samples differ, the first at ${first} (${actual[first]} against ${expected[first]})`);
}


// RGB(A) pixels of an 8-bit, non-interlaced PNG (what Chromium's screenshots are).
export function decodePng(png) {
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


export function wavFile(rate, channels, frames, bytesPerSample = 2) {
  const data = frames * channels * bytesPerSample;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0, 'latin1'); b.writeUInt32LE(36 + data, 4); b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(channels, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * channels * bytesPerSample, 28); b.writeUInt16LE(channels * bytesPerSample, 32);
  b.writeUInt16LE(8 * bytesPerSample, 34); b.write('data', 36, 'latin1'); b.writeUInt32LE(data, 40);
  if (bytesPerSample === 1) b.fill(128, 44);
  return b;
}

// The built page (TESSEL_WEB_DIR) in a fresh browser, ready: { page, server, requested, close }.
// Any script error on the page fails the test that caused it. `url` opens another address than
// the served page (then nothing waits for the page to be ready).
export async function openPage({ viewport = { width: 1320, height: 1200 }, url = null, ...options } = {}) {
  const server = await serve(env('TESSEL_WEB_DIR'));
  // Root in a container: Chromium's sandbox cannot start there, so the test alone runs without it.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  const context = await browser.newContext({ viewport, acceptDownloads: true, ...options });
  const page = await context.newPage();
  const requested = [];
  page.on('request', (request) => requested.push(request.url()));
  page.on('pageerror', (error) => { throw error; });
  await page.goto(url ?? `${server.origin}/`);
  if (!url) await page.waitForSelector('body[data-ready=true]');
  return {
    page, server, requested,
    close: async () => { await browser.close(); await server.close(); },
  };
}

// A value typed into a knob's read-out and committed.
export async function typeInto(page, id, text) {
  await page.hover(`#${id}-knob`);
  await page.click(`#${id}-readout`);
  await page.fill(`#${id}-readout`, text);
  await page.press(`#${id}-readout`, 'Enter');
}

// Loads a file through the page's file input, or the demo vocal (path omitted), and waits for
// that load to settle, not for one made before it.
export async function load(page, path) {
  const loads = await page.evaluate(() => Number(document.body.dataset.loads || 0));
  if (path) await page.setInputFiles('#file', path);
  else await page.click('#demo');
  await page.waitForFunction((n) => Number(document.body.dataset.loads || 0) > n, loads);
}
