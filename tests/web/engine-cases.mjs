// The engine's case table (tests/fixtures/engine-cases.txt) for the WebAssembly engine. The table is
// read, each case's input made and the automated cases' moves worked out by the C++ the native
// runners use (tests/helpers/EngineCases.h), compiled to <build>/web-tests/engine-cases.wasm by
// scripts/web.sh, so the engine is fed the native runners' bits. Runs in Node and in the browser.
const f = Math.fround;

// The test module's exports (engine-cases.wasm, compiled by the caller: a WebAssembly.Module).
export function caseTable(module) {
  let exports;
  // The C library asks for the environment (for its locale): there is none.
  ({ exports } = new WebAssembly.Instance(module, {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(code) { throw new Error(`the case module stopped (code ${code})`); },
      environ_sizes_get(count, size) {
        const memory = new DataView(exports.memory.buffer);
        memory.setUint32(count, 0, true);
        memory.setUint32(size, 0, true);
        return 0;
      },
      environ_get() { return 0; },
    },
  }));
  exports._initialize();

  // The table's cases: { index, name, rate, channels, blocks, threshold, gain, air, frames, signal,
  // automated, skip, moves: [{ parameter, frame, value }] }, settings as floats.
  function read(text) {
    const bytes = new TextEncoder().encode(text);
    new Uint8Array(exports.memory.buffer, exports.tessel_text(bytes.length), bytes.length).set(bytes);
    const at = exports.tessel_read_cases();
    const memory = new Uint8Array(exports.memory.buffer);
    const result = JSON.parse(new TextDecoder().decode(memory.subarray(at, memory.indexOf(0, at))));
    if (result.error) throw new Error(result.error);
    return result.cases.map((c, index) => ({
      ...c, index, threshold: f(Number(c.threshold)), gain: f(Number(c.gain)), air: f(Number(c.air)),
      moves: c.moves.map((m) => ({ ...m, value: f(Number(m.value)) })),
    }));
  }

  // One channel of a case's input, as tessel::test::caseInput makes it.
  function input(c, channel) {
    if (exports.tessel_case_input(c.index, channel) !== 0) throw new Error(`${c.name} has no channel ${channel}`);
    return new Float32Array(exports.memory.buffer, exports.tessel_samples(), c.frames).slice();
  }

  // What an automated case sets before block `block` (tessel::test::automationAt).
  function automation(c, block) {
    const [threshold, gain, air, bypass] = [0, 1, 2, 3].map((which) => exports.tessel_automation(c.index, block, which));
    return { threshold, gain, air, bypass: bypass !== 0 };
  }

  return { read, input, automation };
}

// FNV-1a 64 over the little-endian bytes of each float, channel by channel, as hex.
export class Fnv1a64 {
  constructor() { this.h = [0x2325, 0x8422, 0x9ce4, 0xcbf2]; }

  addFloats(samples) {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    let [h0, h1, h2, h3] = this.h;
    for (let i = 0; i < bytes.length; ++i) {
      h0 ^= bytes[i];
      // × 0x100000001b3 = × 0x1b3 plus a shift by 40 bits, in 16-bit limbs.
      const t0 = h0 * 0x1b3;
      const t1 = h1 * 0x1b3 + (t0 >>> 16);
      const t2 = h2 * 0x1b3 + (h0 << 8) + (t1 >>> 16);
      const t3 = h3 * 0x1b3 + (h1 << 8) + (t2 >>> 16);
      h0 = t0 & 0xffff; h1 = t1 & 0xffff; h2 = t2 & 0xffff; h3 = t3 & 0xffff;
    }
    this.h = [h0, h1, h2, h3];
    return this;
  }

  hex() { return this.h.slice().reverse().map((x) => x.toString(16).padStart(4, '0')).join(''); }
}

// Runs a case of `table` (caseTable) through an engine (tessel-engine.js's Engine) as
// tests/web/EngineCases.cpp runs it through the native build, and hashes the output.
export function renderCase(c, engine, table) {
  engine.setThreshold(c.threshold);
  engine.setGain(c.gain);
  engine.setAir(c.air);
  const status = engine.prepare(c.rate, c.channels);
  if (status !== 0) throw new Error(`${c.name}: prepare refused (${status})`);
  const audio = [];
  for (let ch = 0; ch < c.channels; ++ch) audio.push(table.input(c, ch));
  let nextMove = 0;
  for (let start = 0, b = 0; start < c.frames; ++b) {
    if (c.automated) {
      const a = table.automation(c, b);
      engine.setThreshold(a.threshold);
      engine.setGain(a.gain);
      engine.setAir(a.air);
      engine.setBypass(a.bypass);
    }
    for (; nextMove < c.moves.length && c.moves[nextMove].frame <= start; ++nextMove) {
      const m = c.moves[nextMove];
      if (m.parameter === 'threshold') engine.setThreshold(m.value);
      else if (m.parameter === 'gain') engine.setGain(m.value);
      else if (m.parameter === 'air') engine.setAir(m.value);
      else if (m.parameter === 'bypass') engine.setBypass(m.value !== 0);
      else if (m.parameter === 'dry') engine.setDryGain(m.value);
    }
    const n = Math.min(c.blocks[b % c.blocks.length], c.frames - start);
    engine.process(audio, start, audio, start, n);
    start += n;
  }
  const hash = new Fnv1a64();
  for (const channel of audio) hash.addFloats(channel);
  return hash.hex();
}
