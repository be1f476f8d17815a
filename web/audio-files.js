// What a file says about itself before it is decoded (rate, channels, length), so that a file the
// page cannot take is refused before the browser decodes hours of audio; and the 24-bit WAV the
// render writes, converted as tessel-render converts.

const text = (bytes, at, length) => String.fromCharCode(...bytes.subarray(at, at + length));
const u16le = (b, at) => b[at] | (b[at + 1] << 8);
const u32le = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 0x1000000;
const u32be = (b, at) => b[at] * 0x1000000 + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);

// Leading ID3v2 tags (MP3, sometimes FLAC) are skipped.
function afterId3(b) {
  if (b.length >= 10 && text(b, 0, 3) === 'ID3') {
    const size = ((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
    return 10 + size + ((b[5] & 0x10) ? 10 : 0);
  }
  return 0;
}

function sniffWav(b, fileSize) {
  let channels = 0, rate = 0, blockAlign = 0, bits = 0, frames = null, promisedFrames = null;
  for (let at = 12; at + 8 <= b.length;) {
    const id = text(b, at, 4), size = u32le(b, at + 4);
    if (id === 'fmt ' && at + 24 <= b.length) {
      channels = u16le(b, at + 10);
      rate = u32le(b, at + 12);
      blockAlign = u16le(b, at + 20);
      bits = u16le(b, at + 22) * (u16le(b, at + 8) === 3 ? 0 : 1);
    } else if (id === 'data') {
      const bytes = Math.min(size, fileSize - at - 8);
      frames = blockAlign > 0 ? Math.floor(bytes / blockAlign) : null;
      promisedFrames = blockAlign > 0 ? Math.floor(size / blockAlign) : null;
      break;
    }
    at += 8 + size + (size & 1);
  }
  // promisedFrames: what the header says the data holds, which a cut file no longer does.
  return { format: 'WAV', channels, rate, frames, promisedFrames, bits };
}

function sniffFlac(b, start) {
  const s = start + 8; // after "fLaC" and the STREAMINFO block's header
  if (b.length < s + 18) return { format: 'FLAC', channels: 0, rate: 0, frames: null };
  const rate = (b[s + 10] << 12) | (b[s + 11] << 4) | (b[s + 12] >> 4);
  const channels = ((b[s + 12] >> 1) & 7) + 1;
  const bits = (((b[s + 12] & 1) << 4) | (b[s + 13] >> 4)) + 1;
  const frames = (b[s + 13] & 0x0f) * 2 ** 32 + u32be(b, s + 14);
  return { format: 'FLAC', channels, rate, frames: frames > 0 ? frames : null, bits };
}

// The last page's granule position is the stream's length in samples.
function oggLength(tail) {
  for (let at = tail.length - 27; at >= 0; --at) {
    if (tail[at] === 0x4f && text(tail, at, 4) === 'OggS') {
      return u32le(tail, at + 6) + u32le(tail, at + 10) * 2 ** 32;
    }
  }
  return null;
}

function sniffOgg(b, tail) {
  const segments = b[26];
  const packet = 27 + segments;
  const granule = oggLength(tail);
  if (text(b, packet + 1, 6) === 'vorbis') {
    return { format: 'Ogg Vorbis', channels: b[packet + 11], rate: u32le(b, packet + 12), frames: granule };
  }
  if (text(b, packet, 8) === 'OpusHead') {
    const preSkip = u16le(b, packet + 10);
    return { format: 'Ogg Opus', channels: b[packet + 9], rate: 48000, frames: granule === null ? null : Math.max(0, granule - preSkip) };
  }
  return { format: 'Ogg', channels: 0, rate: 0, frames: null };
}

const mp3Bitrates = {
  1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
};
const mp3Rates = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

function sniffMp3(b, start, fileSize) {
  for (let at = start; at + 4 <= b.length; ++at) {
    if (b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) continue;
    const version = (b[at + 1] >> 3) & 3, layer = (b[at + 1] >> 1) & 3;
    const bitrateIndex = b[at + 2] >> 4, rateIndex = (b[at + 2] >> 2) & 3;
    if (version === 1 || layer !== 1 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) continue;
    const rate = mp3Rates[version][rateIndex];
    const channels = (b[at + 3] >> 6) === 3 ? 1 : 2;
    const samplesPerFrame = version === 3 ? 1152 : 576;
    // A Xing or Info header counts the frames; otherwise the length is estimated from the bit rate.
    const sideInfo = version === 3 ? (channels === 1 ? 17 : 32) : (channels === 1 ? 9 : 17);
    const tag = at + 4 + sideInfo;
    if (tag + 12 <= b.length && ['Xing', 'Info'].includes(text(b, tag, 4)) && (b[tag + 7] & 1)) {
      return { format: 'MP3', channels, rate, frames: u32be(b, tag + 8) * samplesPerFrame };
    }
    const kbps = mp3Bitrates[version === 3 ? 1 : 2][bitrateIndex];
    return { format: 'MP3', channels, rate, frames: Math.round(((fileSize - at) * 8 / (kbps * 1000)) * rate) };
  }
  return { format: 'MP3', channels: 0, rate: 0, frames: null };
}

// AIFF and AIFF-C: the browser decodes neither, so the page reads them itself (aiffChannels), as
// tessel-render (JUCE) reads them: integer PCM (big-endian, or little-endian 'sowt') and 32-bit
// float ('fl32'); other compressions are refused by name. The rate is the 80-bit float's whole
// part, as JUCE takes it.
function sniffAiff(b, fileSize) {
  const isAifc = text(b, 8, 4) === 'AIFC';
  const info = { format: isAifc ? 'AIFF-C' : 'AIFF', channels: 0, rate: 0, frames: null, promisedFrames: null, bits: 0, compression: 'NONE', dataStart: null };
  for (let at = 12; at + 8 <= b.length;) {
    const id = text(b, at, 4), size = u32be(b, at + 4);
    if (id === 'COMM' && at + 26 <= b.length) {
      info.channels = (b[at + 8] << 8) | b[at + 9];
      info.promisedFrames = u32be(b, at + 10);
      info.bits = (b[at + 14] << 8) | b[at + 15];
      const exponent = ((b[at + 16] & 0x7f) << 8) | b[at + 17];
      const mantissa = u32be(b, at + 18) * 2 ** 32 + u32be(b, at + 22);
      info.rate = (b[at + 16] & 0x80) || exponent === 0 ? 0 : Math.floor(mantissa * 2 ** (exponent - 16383 - 63));
      if (isAifc && size > 18 && at + 30 <= b.length) info.compression = text(b, at + 26, 4);
    } else if (id === 'SSND' && at + 16 <= b.length) {
      info.dataStart = at + 16 + u32be(b, at + 8);
      const bytesPerFrame = info.channels * Math.ceil(info.bits / 8);
      const held = Math.max(0, Math.min(size - 8, fileSize - info.dataStart));
      info.frames = bytesPerFrame > 0 && info.promisedFrames !== null ? Math.min(info.promisedFrames, Math.floor(held / bytesPerFrame)) : null;
      break;
    }
    at += 8 + size + (size & 1);
  }
  return info;
}

const aiffCompressions = { NONE: 'big', twos: 'big', sowt: 'little', fl32: 'float', FL32: 'float' };

// The channels of an AIFF file (`bytes`: all of it; `info`: what sniff said of it) as JUCE reads
// them: n / 2^(bits - 1) for whole numbers (each sample widened to 32 bits, converted to float and
// scaled by 2^-31), floats as they are. Throws with a message for what it cannot read.
export function aiffChannels(bytes, info) {
  const kind = aiffCompressions[info.compression];
  if (!kind) throw new Error(`its AIFF-C data is compressed (${info.compression.trim() || 'unnamed'}), which this page does not read; convert it to WAV or plain AIFF`);
  const width = kind === 'float' ? 4 : Math.ceil(info.bits / 8);
  if (![1, 2, 3, 4].includes(width) || (kind === 'float' && info.bits !== 32)) throw new Error(`its ${info.bits}-bit samples are not a size this page reads`);
  if (info.dataStart === null || !info.frames) throw new Error('it holds no sound data');

  const { channels, frames } = info;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  const little = kind === 'little';
  for (let f = 0, at = info.dataStart; f < frames; ++f) {
    for (let c = 0; c < channels; ++c, at += width) {
      if (kind === 'float') { out[c][f] = view.getFloat32(at, false); continue; }
      let word = 0;
      for (let k = 0; k < width; ++k) word = (word << 8) | bytes[at + (little ? width - 1 - k : k)];
      // Left-justified in 32 bits, as JUCE widens it; float32 of that, times 2^-31.
      out[c][f] = Math.fround((word << (32 - 8 * width)) | 0) * 2 ** -31;
    }
  }
  return out;
}

// head: the file's first bytes (64 KiB is plenty); tail: its last bytes (for Ogg's length).
// Returns { format, channels, rate, frames } with zeros or null where the header does not say,
// or null when the format is not one the page knows.
export function sniff(head, tail, fileSize) {
  if (head.length >= 12 && text(head, 0, 4) === 'RIFF' && text(head, 8, 4) === 'WAVE') return sniffWav(head, fileSize);
  if (head.length >= 12 && text(head, 0, 4) === 'FORM' && ['AIFF', 'AIFC'].includes(text(head, 8, 4))) return sniffAiff(head, fileSize);
  const start = afterId3(head);
  if (head.length >= start + 4 && text(head, start, 4) === 'fLaC') return sniffFlac(head, start);
  if (head.length >= 28 && text(head, 0, 4) === 'OggS') return sniffOgg(head, tail);
  if (start > 0 || (head[0] === 0xff && (head[1] & 0xe0) === 0xe0)) return sniffMp3(head, start, fileSize);
  return null;
}

// Float to 24-bit as tessel-render writes it (JUCE's writer): to a 32-bit integer by rounding
// (ties to even) x × (2^31 − 1), with ±1 and beyond at the integer's ends, then the top 24 bits.
const magic = 6755399441055744.0; // 1.5 × 2^52: adding it rounds a double to a whole number, ties to even
export function to24Bit(x) {
  let whole;
  if (x <= -1) whole = -2147483648;
  else if (x >= 1) whole = 2147483647;
  else if (x !== x) whole = 0;
  else whole = (2147483647 * x + magic) - magic;
  return whole >> 8;
}

export function wavHeader(sampleRate, channels, frames) {
  const dataBytes = frames * channels * 3;
  const header = new Uint8Array(44);
  const view = new DataView(header.buffer);
  const ascii = (at, s) => { for (let i = 0; i < s.length; ++i) header[at + i] = s.charCodeAt(i); };
  // An odd-sized data chunk is followed by a pad byte, which the RIFF size counts.
  ascii(0, 'RIFF'); view.setUint32(4, 36 + dataBytes + (dataBytes & 1), true); ascii(8, 'WAVE');
  ascii(12, 'fmt '); view.setUint32(16, 16, true); view.setUint16(20, 1, true); view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true); view.setUint32(28, sampleRate * channels * 3, true);
  view.setUint16(32, channels * 3, true); view.setUint16(34, 24, true);
  ascii(36, 'data'); view.setUint32(40, dataBytes, true);
  return header;
}

// Writes frames of planar float channels as interleaved 24-bit samples into `bytes` from `at`.
export function write24Bit(bytes, at, channels, from, frames) {
  const count = channels.length;
  for (let c = 0; c < count; ++c) {
    const samples = channels[c];
    let to = at + 3 * c;
    for (let i = from, end = from + frames; i < end; ++i, to += 3 * count) {
      const x = samples[i];
      const v = x > -1 && x < 1 ? ((2147483647 * x + magic) - magic) >> 8 : to24Bit(x);
      bytes[to] = v;
      bytes[to + 1] = v >> 8;
      bytes[to + 2] = v >> 16;
    }
  }
  return at + 3 * count * frames;
}

// Whole-number samples of 8 or 16 bits as tessel-render (JUCE) reads them, n / 2^(bits - 1).
// Chromium divides positive ones by 2^(bits - 1) - 1 instead, a step of 3e-5 at full scale, which
// would make the page's render differ from tessel-render's for the same file; each such sample is
// taken back to its whole number and divided again. A browser that already reads them as JUCE
// does is left alone. (At 24 bits and above Chromium's reading is JUCE's in float.)
export function readPcmAsJuce(channels, bits) {
  if (bits !== 8 && bits !== 16) return;
  const full = 2 ** (bits - 1), positive = full - 1;
  const alreadyJuce = channels.every((samples) => samples.every((v) => v <= 0 || Number.isInteger(v * full)));
  if (alreadyJuce) return;
  for (const samples of channels) {
    for (let i = 0; i < samples.length; ++i) {
      const v = samples[i];
      if (v > 0) samples[i] = Math.round(v * positive) / full;
    }
  }
}
