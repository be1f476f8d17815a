// Test signals made with float arithmetic only (each step rounded to float, as C++ rounds it), so
// tests/web/EngineCases.cpp makes the same bits: no sine or other library call.
const f = Math.fround;

export function parseCases(text) {
  const cases = [];
  for (const line of text.split('\n')) {
    const fields = line.replace(/#.*/, '').trim().split(/\s+/).filter(Boolean);
    if (fields.length === 0) continue;
    const [name, rate, channels, block, threshold, gain, air, frames, signal, ...moves] = fields;
    cases.push({
      name, rate: Number(rate), channels: Number(channels), block: Number(block),
      threshold: f(Number(threshold)), gain: f(Number(gain)), air: f(Number(air)),
      frames: Number(frames), signal,
      moves: moves.map((m) => {
        const [, parameter, frame, value] = /^(\w+)@(\d+)=(.+)$/.exec(m);
        return { parameter, frame: Number(frame), value: f(Number(value)) };
      }),
    });
  }
  return cases;
}

// xorshift32, as a float in [-1, 1) with 24 bits.
function noise(state) {
  let s = state.s;
  s ^= s << 13; s >>>= 0;
  s ^= s >>> 17;
  s ^= s << 5; s >>>= 0;
  state.s = s;
  return f((s | 0) >> 8) * f(2 ** -23);
}

const levels = [1.0, 0.3, 0.05, 0.7, 0.01, 1.5, 0.15, 0.002].map(f);
// As Signals.h: voice, 120 dB hotter, 680 dB quieter, cut dead, near the largest float.
const extremeScales = [1.0, 1e6, 1e-34, 0, 3e38].map(f);

export function makeSignal(kind, channel, frames) {
  const out = new Float32Array(frames);
  const state = { s: (0x9e3779b9 ^ Math.imul(channel + 1, 0x85ebca6b)) >>> 0 };
  let y = f(0);
  for (let i = 0; i < frames; ++i) {
    const n = noise(state);
    y = f(y + f(f(0.2) * f(n - y)));
    const voice = f(f(y * f(3)) * levels[Math.floor((i + 1700 * channel) / 4800) % levels.length]);
    let x;
    switch (kind) {
      case 'voice': x = voice; break;
      case 'hot': x = f(n * f(4)); break;
      case 'burst': x = i < 4800 ? f(n * f(0.9)) : 0; break;
      case 'subnormal': x = i < 24000 ? f(n * f(1e-39)) : voice; break;
      case 'extremes': x = f(voice * extremeScales[Math.floor(i / 4800) % extremeScales.length]); break;
      case 'nonfinite': x = i % 777 === 5 ? NaN : i % 1001 === 9 ? (channel ? -Infinity : Infinity) : voice; break;
      default: throw new Error(`no signal ${kind}`);
    }
    out[i] = x;
  }
  return out;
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

// Runs a case through an engine made by `makeEngine` (tessel-engine.js's Engine) and hashes it.
export function renderCase(c, engine) {
  engine.setThreshold(c.threshold);
  engine.setGain(c.gain);
  engine.setAir(c.air);
  const status = engine.prepare(c.rate, c.channels);
  if (status !== 0) throw new Error(`${c.name}: prepare refused (${status})`);
  const audio = [];
  for (let ch = 0; ch < c.channels; ++ch) audio.push(makeSignal(c.signal, ch, c.frames));
  let nextMove = 0;
  const moves = [...c.moves].sort((a, b) => a.frame - b.frame);
  for (let start = 0; start < c.frames; start += c.block) {
    while (nextMove < moves.length && moves[nextMove].frame <= start) {
      const m = moves[nextMove++];
      if (m.parameter === 'threshold') engine.setThreshold(m.value);
      else if (m.parameter === 'gain') engine.setGain(m.value);
      else if (m.parameter === 'air') engine.setAir(m.value);
      else if (m.parameter === 'bypass') engine.setBypass(m.value !== 0);
      else if (m.parameter === 'dry') engine.setDryGain(m.value);
    }
    const n = Math.min(c.block, c.frames - start);
    engine.process(audio, start, audio, start, n);
  }
  const hash = new Fnv1a64();
  for (const channel of audio) hash.addFloats(channel);
  return hash.hex();
}
