// The live path: the file played and the WebAssembly engine run in the audio thread, one render
// quantum at a time. The worklet holds the file's channels and its play position, so a seek or a
// loop is exact to the frame and the engine keeps running across it, as a plug-in in a DAW does
// (its look-ahead still holds what came before). The page sends parameter values, the bypass and
// its gain, seeks and the loop; the worklet sends back the deepest reductions and the position.
import { Engine, instantiateEngine } from './tessel-engine.js';

// Meters and the position are posted about 30 times a second, whatever the quantum.
const meterSeconds = 1 / 30;

class TesselProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, channels, values, input, from = 0, loop = null } = options.processorOptions;
    this.engine = new Engine(instantiateEngine(new WebAssembly.Module(wasm)));
    this.engine.setThreshold(values.threshold);
    this.engine.setGain(values.gain);
    this.engine.setAir(values.air);
    this.engine.setBypass(values.bypass);
    this.engine.setDryGain(values.dryGain ?? 1);
    this.status = this.engine.prepare(sampleRate, channels);
    this.channels = channels;
    this.input = input;
    this.length = input[0].length;
    this.position = Math.min(Math.max(0, from), this.length);
    this.setLoop(loop);
    // Frames fed past the file's end: once the look-ahead's worth has come out, playback has ended.
    this.pastEnd = 0;
    this.ended = false;
    this.meterEvery = Math.max(1, Math.round(meterSeconds * sampleRate / 128));
    this.blocks = 0;
    this.deepest = { compressor: 0, limiter: 0 };
    this.port.onmessage = (event) => this.receive(event.data);
    this.port.postMessage({ type: 'ready', status: this.status, latency: this.engine.latency });
  }

  // { on, start, end } in frames; the page keeps end after start.
  setLoop(loop) {
    this.loopOn = Boolean(loop?.on);
    this.loopStart = Math.max(0, Math.min(loop?.start ?? 0, this.length));
    this.loopEnd = Math.max(this.loopStart + 1, Math.min(loop?.end ?? this.length, this.length));
  }

  receive(message) {
    const { type, value } = message;
    if (type === 'threshold') this.engine.setThreshold(value);
    else if (type === 'gain') this.engine.setGain(value);
    else if (type === 'air') this.engine.setAir(value);
    else if (type === 'bypass') this.engine.setBypass(value);
    else if (type === 'dryGain') this.engine.setDryGain(value);
    else if (type === 'loop') this.setLoop(value);
    else if (type === 'seek') {
      this.position = Math.min(Math.max(0, Math.round(value)), this.length);
      this.pastEnd = 0;
      this.ended = false;
    }
    // Whoever needs to know a message has been taken before audio goes on (the tests) asks.
    if (message.id !== undefined) this.port.postMessage({ type: 'done', id: message.id, position: this.position });
  }

  // The next `frames` of the file into the engine's buffers: through the loop's end back to its
  // start (a position already past the end plays on), silence after the file.
  feed(views, frames) {
    for (let written = 0; written < frames;) {
      if (this.loopOn && this.position === this.loopEnd) this.position = this.loopStart;
      const limit = this.loopOn && this.position < this.loopEnd ? this.loopEnd : this.length;
      const n = Math.min(frames - written, limit - this.position);
      if (n <= 0) {
        for (const view of views) view.fill(0, written, frames);
        this.pastEnd += frames - written;
        return;
      }
      for (let c = 0; c < this.channels; ++c) views[c].set(this.input[c].subarray(this.position, this.position + n), written);
      this.position += n;
      written += n;
    }
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (this.status !== 0 || output.length === 0) return true;

    const frames = output[0].length;
    const views = this.engine.buffers();
    this.feed(views, frames);
    this.engine.processBuffers(frames);
    for (let c = 0; c < output.length; ++c) output[c].set(views[Math.min(c, this.channels - 1)].subarray(0, frames));

    this.deepest.compressor = Math.max(this.deepest.compressor, this.engine.compressorReduction);
    this.deepest.limiter = Math.max(this.deepest.limiter, this.engine.limiterReduction);
    if (++this.blocks % this.meterEvery === 0) {
      this.port.postMessage({ type: 'meter', ...this.deepest, position: this.position });
      this.deepest = { compressor: 0, limiter: 0 };
    }
    if (!this.ended && this.pastEnd >= this.engine.latency) {
      this.ended = true;
      this.port.postMessage({ type: 'ended' });
    }
    return true;
  }
}

registerProcessor('tessel-lead-compressor', TesselProcessor);
