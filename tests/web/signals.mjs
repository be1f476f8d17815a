// The engine's case table (tests/fixtures/engine-cases.txt) for the WebAssembly engine. Signals and
// the automated cases' moves come from the C++ (tests/helpers/Signals.h and EngineCases.h, compiled
// to <build>/web-tests/signals.wasm by scripts/web.sh), so the engine is fed the native runners'
// bits. Runs in Node and in the browser alike.
const f = Math.fround;

export function parseCases(text) {
  const cases = [];
  for (const line of text.split('\n')) {
    const fields = line.replace(/#.*/, '').trim().split(/\s+/).filter(Boolean);
    if (fields.length === 0) continue;
    const [name, rate, channels, blocks, threshold, gain, air, frames, signal, ...options] = fields;
    const [kind, level = '1'] = signal.split('*');
    cases.push({
      name, rate: Number(rate), channels: Number(channels), blocks: blocks.split(',').map(Number),
      threshold: f(Number(threshold)), gain: f(Number(gain)), air: f(Number(air)),
      frames: Number(frames), signal, kind, level: f(Number(level)),
      automated: options.includes('automated'),
      moves: options.filter((o) => o.includes('@')).map((m) => {
        const [, parameter, frame, value] = /^(\w+)@(\d+)=(.+)$/.exec(m);
        return { parameter, frame: Number(frame), value: f(Number(value)) };
      }),
    });
  }
  return cases;
}

// The test module's exports (signals.wasm, compiled by the caller: WebAssembly.Module).
export function caseFeeds(module) {
  const { exports } = new WebAssembly.Instance(module, {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: { proc_exit(code) { throw new Error(`the signal module stopped (code ${code})`); } },
  });
  exports._initialize();

  // One channel of a signal kind (CaseSignal), as tessel::test::caseSignal makes it.
  function signal(kind, channel, frames, rate = 48000, level = 1) {
    const name = new TextEncoder().encode(kind);
    if (name.length >= exports.tessel_signal_name_capacity()) throw new Error(`no signal ${kind}`);
    const at = exports.tessel_signal_name();
    new Uint8Array(exports.memory.buffer, at, name.length + 1).set([...name, 0]);
    if (exports.tessel_signal(channel, frames, rate, level) !== 0) throw new Error(`no signal ${kind}`);
    return new Float32Array(exports.memory.buffer, exports.tessel_samples(), frames).slice();
  }

  // An automated case's settings before block `block` (tessel::test::automationAt).
  function automation(c, block) {
    const [threshold, gain, air, bypass] = [0, 1, 2, 3].map((which) => exports.tessel_automation(c.threshold, c.gain, c.air, block, which));
    return { threshold, gain, air, bypass: bypass !== 0 };
  }

  return { signal, automation };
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

// Runs a case through an engine (tessel-engine.js's Engine) as tests/web/EngineCases.cpp runs it
// through the native build, fed by `feeds` (caseFeeds), and hashes the output.
export function renderCase(c, engine, feeds) {
  engine.setThreshold(c.threshold);
  engine.setGain(c.gain);
  engine.setAir(c.air);
  const status = engine.prepare(c.rate, c.channels);
  if (status !== 0) throw new Error(`${c.name}: prepare refused (${status})`);
  const audio = [];
  for (let ch = 0; ch < c.channels; ++ch) audio.push(feeds.signal(c.kind, ch, c.frames, c.rate, c.level));
  let nextMove = 0;
  const moves = [...c.moves].sort((a, b) => a.frame - b.frame);
  for (let start = 0, b = 0; start < c.frames; ++b) {
    if (c.automated) {
      const a = feeds.automation(c, b);
      engine.setThreshold(a.threshold);
      engine.setGain(a.gain);
      engine.setAir(a.air);
      engine.setBypass(a.bypass);
    }
    while (nextMove < moves.length && moves[nextMove].frame <= start) {
      const m = moves[nextMove++];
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
