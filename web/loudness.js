// Integrated loudness as ITU-R BS.1770 measures it: K-weighting (a high shelf, then a high-pass),
// mean squares over 400 ms blocks overlapping by 75 %, an absolute gate at -70 LUFS and a relative
// gate 10 LU under the loudness of what passed it. Left, right and mono all weigh 1. Used by the
// page, its AudioWorklet and its tests alike.

// The two stages' analogue prototypes, from which the standard's 48 kHz coefficients come; designed
// here for any rate by the bilinear transform, so 44.1 kHz files are weighted as 48 kHz ones.
const shelf = { frequency: 1681.974450955533, gainDb: 3.999843853973347, q: 0.7071752369554196 };
const highPass = { frequency: 38.13547087602444, q: 0.5003270373238773 };

// [{ b0, b1, b2, a1, a2 }, …] (a0 = 1) for the rate.
export function kWeighting(rate) {
  const stages = [];
  // Below about 3.7 kHz the shelf sits past Nyquist and cannot be made: what is left is unweighted there.
  if (shelf.frequency < 0.45 * rate) {
    const k = Math.tan(Math.PI * shelf.frequency / rate);
    const vh = 10 ** (shelf.gainDb / 20), vb = vh ** 0.4996667741545416;
    const a0 = 1 + k / shelf.q + k * k;
    stages.push({
      b0: (vh + vb * k / shelf.q + k * k) / a0, b1: 2 * (k * k - vh) / a0, b2: (vh - vb * k / shelf.q + k * k) / a0,
      a1: 2 * (k * k - 1) / a0, a2: (1 - k / shelf.q + k * k) / a0,
    });
  }
  const k = Math.tan(Math.PI * highPass.frequency / rate);
  const a0 = 1 + k / highPass.q + k * k;
  stages.push({ b0: 1, b1: -2, b2: 1, a1: 2 * (k * k - 1) / a0, a2: (1 - k / highPass.q + k * k) / a0 });
  return stages;
}

const absoluteGate = -70;
const relativeGate = -10;
const toLufs = (power) => -0.691 + 10 * Math.log10(power);
const fromLufs = (lufs) => 10 ** ((lufs + 0.691) / 10);

// Fed any number of frames at a time; `integrated` is the loudness of everything fed so far
// (-Infinity until a block passes the gates). Blocks are whole 400 ms blocks only.
export class LoudnessMeter {
  constructor(rate, channels) {
    this.rate = rate;
    this.channels = channels;
    this.stages = kWeighting(rate);
    // Per channel and stage: the transposed direct form's two states.
    this.state = new Float64Array(channels * this.stages.length * 2);
    // Sums of squares over 100 ms quarters (boundaries rounded, for rates not divisible by 10).
    this.quarterSums = [];
    this.quarterFrames = [];
    this.frames = 0;
    this.sum = 0;
    this.boundary = this.quarterEnd(0);
  }

  quarterEnd(quarter) {
    return Math.round((quarter + 1) * this.rate / 10);
  }

  // Frames [from, from + frames) of each channel (Float32Arrays or arrays).
  add(channels, from = 0, frames = channels[0].length - from) {
    for (let done = 0; done < frames;) {
      const n = Math.min(frames - done, this.boundary - this.frames);
      for (let c = 0; c < this.channels; ++c) this.sum += this.weighSquares(c, channels[c], from + done, from + done + n);
      done += n;
      this.frames += n;
      if (this.frames === this.boundary) {
        const quarter = this.quarterSums.length;
        this.quarterSums.push(this.sum);
        this.quarterFrames.push(this.boundary - (quarter === 0 ? 0 : this.quarterEnd(quarter - 1)));
        this.sum = 0;
        this.boundary = this.quarterEnd(quarter + 1);
      }
    }
    return this;
  }

  // The sum of squares of input[start, end) K-weighted, the filters' states carried on. The stages
  // in local variables: this loop is the measurement's whole cost.
  weighSquares(channel, input, start, end) {
    const s = this.state, count = this.stages.length, at = channel * count * 2;
    const none = { b0: 1, b1: 0, b2: 0, a1: 0, a2: 0 };
    const [p, q] = count === 2 ? this.stages : [none, this.stages[0]];
    const pb0 = p.b0, pb1 = p.b1, pb2 = p.b2, pa1 = p.a1, pa2 = p.a2, qb0 = q.b0, qb1 = q.b1, qb2 = q.b2, qa1 = q.a1, qa2 = q.a2;
    const at2 = count === 2 ? at + 2 : at;
    let p1 = count === 2 ? s[at] : 0, p2 = count === 2 ? s[at + 1] : 0, q1 = s[at2], q2 = s[at2 + 1];
    let sum = 0;
    for (let i = start; i < end; ++i) {
      const x = input[i];
      const y = pb0 * x + p1;
      p1 = pb1 * x - pa1 * y + p2;
      p2 = pb2 * x - pa2 * y;
      const z = qb0 * y + q1;
      q1 = qb1 * y - qa1 * z + q2;
      q2 = qb2 * y - qa2 * z;
      sum += z * z;
    }
    if (count === 2) { s[at] = p1; s[at + 1] = p2; }
    s[at2] = q1; s[at2 + 1] = q2;
    return sum;
  }

  // Each whole 400 ms block's mean square (channels summed).
  blockPowers() {
    const sums = this.quarterSums, lengths = this.quarterFrames, powers = [];
    for (let j = 3; j < sums.length; ++j) {
      powers.push((sums[j - 3] + sums[j - 2] + sums[j - 1] + sums[j]) / (lengths[j - 3] + lengths[j - 2] + lengths[j - 1] + lengths[j]));
    }
    return powers;
  }

  get integrated() {
    return gatedLoudness(this.blockPowers());
  }
}

export function gatedLoudness(powers) {
  const mean = (threshold) => {
    let sum = 0, n = 0;
    for (const p of powers) if (p > threshold) { sum += p; ++n; }
    return n > 0 ? sum / n : 0;
  };
  const absolute = fromLufs(absoluteGate);
  const ungated = mean(absolute);
  if (ungated === 0) return -Infinity;
  const gated = mean(Math.max(absolute, ungated * 10 ** (relativeGate / 10)));
  return gated > 0 ? toLufs(gated) : -Infinity;
}

// The integrated loudness of whole channels, in LUFS.
export function integratedLoudness(channels, rate) {
  return new LoudnessMeter(rate, channels.length).add(channels).integrated;
}
