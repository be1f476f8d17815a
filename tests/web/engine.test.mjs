// The WebAssembly engine the page runs (build/web/tessel.wasm) gives the native engine's bits: the
// bundled demo to the committed checksum, and every case of the engine's case table
// (tests/fixtures/engine-cases.txt) to the hash the native build of the same C interface prints
// (TesselWebEngineCases), fed the same input (engine-cases.mjs).
//
// Environment: TESSEL_WEB_DIR (the built page; scripts/web.sh puts the case table's module beside
// it, in web-tests/), TESSEL_ENGINE_CASES (the native program), TESSEL_DEMO_FILE,
// TESSEL_DEMO_CHECKSUM_FILE.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Engine, instantiateEngine } from '../../web/tessel-engine.js';
import { Fnv1a64, caseTable, renderCase } from './engine-cases.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const env = (name) => {
  assert.ok(process.env[name], `${name} is not set (the test runs from CTest)`);
  return process.env[name];
};

const wasm = readFileSync(join(env('TESSEL_WEB_DIR'), 'tessel.wasm'));
const exports = instantiateEngine(new WebAssembly.Module(wasm));
const table = caseTable(new WebAssembly.Module(readFileSync(join(env('TESSEL_WEB_DIR'), '..', 'web-tests', 'engine-cases.wasm'))));
const casesFile = join(here, '..', 'fixtures', 'engine-cases.txt');

test('the demo renders to the committed checksum, as tessel-render renders it', () => {
  const raw = execFileSync('sox', [env('TESSEL_DEMO_FILE'), '-t', 'f32', '-e', 'floating-point', '-L', '-'], { maxBuffer: 1 << 28 });
  const input = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);

  const engine = new Engine(exports);
  engine.setThreshold(-18);
  engine.setGain(-1);
  engine.setAir(50);
  assert.equal(engine.prepare(48000, 1), 0);

  // The look-ahead's worth of silence fed after the file, as much dropped from the start.
  const latency = engine.latency;
  const fed = new Float32Array(input.length + latency);
  fed.set(input);
  for (let start = 0; start < fed.length; start += 512) engine.process([fed], start, [fed], start, Math.min(512, fed.length - start));
  engine.destroy();

  const expected = readFileSync(env('TESSEL_DEMO_CHECKSUM_FILE'), 'utf8').trim();
  assert.equal(new Fnv1a64().addFloats(fed.subarray(latency)).hex(), expected);
});

// "name hash", or "name - why" for a case the C interface cannot run.
const native = new Map(execFileSync(env('TESSEL_ENGINE_CASES'), [casesFile], { encoding: 'utf8' })
  .trim().split('\n').map((line) => [line.split(' ')[0], line.split(' ')[1]]));

for (const c of table.read(readFileSync(casesFile, 'utf8'))) {
  test(`${c.name}: ${c.rate} Hz, ${c.channels} channel(s), blocks of ${c.blocks.join(',')}, ${c.signal}`, { skip: c.skip || false }, () => {
    assert.ok(native.has(c.name), `the native runner printed nothing for ${c.name}`);
    const engine = new Engine(exports);
    try {
      assert.equal(renderCase(c, engine, table), native.get(c.name));
    } finally {
      engine.destroy();
    }
  });
}

test('the saved-state file is the JUCE formats\' block for the values held', () => {
  const engine = new Engine(exports);
  engine.setThreshold(-18.004);
  engine.setGain(-100);
  engine.setAir(NaN);
  const text = new TextDecoder().decode(engine.saveState());
  engine.destroy();
  // The header (magic, size), the XML with the snapped and limited values, a closing zero byte.
  assert.match(text, /^VC2!.{4}<\?xml version="1.0" encoding="UTF-8"\?> <PARAMETERS><PARAM id="air" value="0.0"\/><PARAM id="gain" value="-36.0"\/><PARAM id="threshold" value="-18.0"\/><\/PARAMETERS>\0$/s);
});

test('rates and layouts the plug-in does not take are refused', () => {
  const engine = new Engine(exports);
  for (const [rate, channels, status] of [[999, 2, 1], [1536001, 1, 1], [NaN, 2, 1], [48000, 0, 2], [48000, 3, 2], [1000, 1, 0], [1536000, 2, 0]]) {
    assert.equal(engine.prepare(rate, channels), status, `${rate} Hz, ${channels} channel(s)`);
  }
  engine.destroy();
});
