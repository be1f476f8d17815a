// The live path: the WebAssembly engine in the audio thread, one render quantum at a time. The
// page sends parameter values and the bypass; the worklet sends back the deepest reductions.
import { Engine, instantiateEngine } from './tessel-engine.js';

// Meters are posted about 30 times a second, whatever the quantum.
const meterSeconds = 1 / 30;

class TesselProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, channels, values } = options.processorOptions;
    this.engine = new Engine(instantiateEngine(new WebAssembly.Module(wasm)));
    this.engine.setThreshold(values.threshold);
    this.engine.setGain(values.gain);
    this.engine.setAir(values.air);
    this.engine.setBypass(values.bypass);
    this.status = this.engine.prepare(sampleRate, channels);
    this.channels = channels;
    this.meterEvery = Math.max(1, Math.round(meterSeconds * sampleRate / 128));
    this.blocks = 0;
    this.deepest = { compressor: 0, limiter: 0 };
    this.port.onmessage = (event) => this.receive(event.data);
    this.port.postMessage({ type: 'ready', status: this.status, latency: this.engine.latency });
  }

  receive(message) {
    if (message.type === 'threshold') this.engine.setThreshold(message.value);
    else if (message.type === 'gain') this.engine.setGain(message.value);
    else if (message.type === 'air') this.engine.setAir(message.value);
    else if (message.type === 'bypass') this.engine.setBypass(message.value);
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (this.status !== 0 || output.length === 0) return true;

    const input = inputs[0];
    const frames = output[0].length;
    const views = this.engine.buffers();
    for (let c = 0; c < this.channels; ++c) {
      // An input not yet connected (or a mono source on a stereo engine) reads as silence.
      const source = input[c] ?? input[0];
      if (source) views[c].set(source); else views[c].fill(0, 0, frames);
    }
    this.engine.processBuffers(frames);
    for (let c = 0; c < output.length; ++c) output[c].set(views[Math.min(c, this.channels - 1)].subarray(0, frames));

    this.deepest.compressor = Math.max(this.deepest.compressor, this.engine.compressorReduction);
    this.deepest.limiter = Math.max(this.deepest.limiter, this.engine.limiterReduction);
    if (++this.blocks % this.meterEvery === 0) {
      this.port.postMessage({ type: 'meter', ...this.deepest });
      this.deepest = { compressor: 0, limiter: 0 };
    }
    return true;
  }
}

registerProcessor('tessel-lead-compressor', TesselProcessor);
