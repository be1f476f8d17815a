// The WebAssembly engine (tessel.wasm, built from source/dsp by scripts/web.sh) behind a small
// class. Used by the page, its AudioWorklet and the Node tests alike.

// The module needs nothing from its host but these two: memory growth (views are re-made when
// the memory's buffer changes) and exit, which only an allocation failure reaches.
function importsFor() {
  return {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new Error(`the engine stopped (code ${code}): out of memory`);
      },
    },
  };
}

export function instantiateEngine(module) {
  const instance = new WebAssembly.Instance(module, importsFor());
  instance.exports._initialize();
  return instance.exports;
}

export async function compileEngine(bytes) {
  return WebAssembly.compile(bytes);
}

// A NUL-terminated UTF-8 text in the module's memory.
function textAt(exports, at) {
  const bytes = new Uint8Array(exports.memory.buffer);
  let end = at;
  while (bytes[end] !== 0) end++;
  return new TextDecoder().decode(bytes.slice(at, end));
}

// The factory presets the module holds (the plug-in's own table): [{ name, values: { threshold, gain, air } }].
export function presetsOf(exports) {
  return Array.from({ length: exports.tessel_preset_count() }, (_, i) => ({
    name: textAt(exports, exports.tessel_preset_name(i)),
    values: { threshold: exports.tessel_preset_value(i, 0), gain: exports.tessel_preset_value(i, 1), air: exports.tessel_preset_value(i, 2) },
  }));
}

// The parameters as the plug-in presents them, in host order, with their knobs' places in the
// editor's window: [{ index, id, name, unit, min, max, step, defaultValue, bounds: [x, y, w, h] }].
export function parametersOf(exports) {
  return Array.from({ length: exports.tessel_parameter_count() }, (_, index) => {
    const [x, y, size] = [0, 1, 2].map((which) => exports.tessel_knob_place(index, which));
    const [min, max, step, defaultValue] = [0, 1, 2, 3].map((which) => exports.tessel_parameter_number(index, which));
    return {
      index, id: textAt(exports, exports.tessel_parameter_text(index, 0)), name: textAt(exports, exports.tessel_parameter_text(index, 1)),
      unit: textAt(exports, exports.tessel_parameter_text(index, 2)), min, max, step, defaultValue, bounds: [x, y, size, size],
    };
  });
}

// The plug-in editor's rules for text and knob moves, run by the module's own code: the read-out's
// text for a value, and the value a parameter holds after typed text or a knob move.
export function parameterRulesOf(exports) {
  const encoder = new TextEncoder();
  return {
    readoutText: (index, value) => textAt(exports, exports.tessel_readout_text(index, value)),
    heldAfterTyping(index, typed, current) {
      const capacity = exports.tessel_text_capacity();
      const target = new Uint8Array(exports.memory.buffer, exports.tessel_text_buffer(), capacity);
      // Text past the buffer is dropped; the number it starts with is all that counts.
      const { written } = encoder.encodeInto(typed, target.subarray(0, capacity - 1));
      target[written] = 0;
      return exports.tessel_held_after_typing(index, current);
    },
    heldFromKnob: (index, value, current) => exports.tessel_held_from_knob(index, value, current),
  };
}

// Figures written as tessel-render writes them: `fixed(value, decimals)` (printf's rounding) and
// `decibels(gain)` (20 log10 in float, -100 for silence).
export function reportTextOf(exports) {
  return {
    fixed: (value, decimals) => textAt(exports, exports.tessel_fixed_text(value, decimals)),
    decibels: (gain) => exports.tessel_gain_to_decibels(gain),
  };
}

// The sample rates the engine takes, in Hz: { lowest, highest }.
export function rateLimitsOf(exports) {
  return { lowest: exports.tessel_lowest_rate(), highest: exports.tessel_highest_rate() };
}

export const prepareStatus = Object.freeze({ ok: 0, rateRefused: 1, channelsRefused: 2 });

export class Engine {
  constructor(exports) {
    this.x = exports;
    this.handle = exports.tessel_create();
    if (this.handle === 0) throw new Error('the engine could not be made: out of memory');
    this.channels = 0;
    this.views = null;
    this.bufferFrames = exports.tessel_buffer_frames();
  }

  // 0 when prepared, else a prepareStatus value.
  prepare(sampleRate, channels) {
    const status = this.x.tessel_prepare(this.handle, sampleRate, channels);
    this.channels = status === prepareStatus.ok ? channels : 0;
    this.views = null;
    return status;
  }

  // Each returns the value held (snapped to the 0.01 step and limited, as the plug-in's).
  setThreshold(db) { return this.x.tessel_set_threshold(this.handle, db); }
  setGain(db) { return this.x.tessel_set_gain(this.handle, db); }
  setAir(percent) { return this.x.tessel_set_air(this.handle, percent); }
  setBypass(on) { this.x.tessel_set_bypass(this.handle, on ? 1 : 0); }
  // The bypassed sound's linear gain (equal-loudness listening); it ramps, so it may change at any time.
  setDryGain(gain) { this.x.tessel_set_dry_gain(this.handle, gain); }

  get latency() { return this.x.tessel_latency(this.handle); }
  get compressorReduction() { return this.x.tessel_compressor_reduction(this.handle); }
  get limiterReduction() { return this.x.tessel_limiter_reduction(this.handle); }

  // The engine's own planar buffers (bufferFrames long each), valid until the memory grows.
  buffers() {
    const memory = this.x.memory.buffer;
    if (this.views === null || this.views[0].buffer !== memory) {
      this.views = [];
      for (let c = 0; c < this.channels; ++c)
        this.views.push(new Float32Array(memory, this.x.tessel_buffer(this.handle, c), this.bufferFrames));
    }
    return this.views;
  }

  // Processes `frames` (at most bufferFrames) already written into buffers(), in place.
  processBuffers(frames) {
    this.x.tessel_process_buffers(this.handle, frames);
  }

  // Processes inputs[c][from .. from + frames) into outputs[c][to ..), any length, in pieces.
  process(inputs, from, outputs, to, frames) {
    for (let done = 0; done < frames;) {
      const n = Math.min(this.bufferFrames, frames - done);
      const views = this.buffers();
      for (let c = 0; c < this.channels; ++c) views[c].set(inputs[c].subarray(from + done, from + done + n));
      this.processBuffers(n);
      for (let c = 0; c < this.channels; ++c) outputs[c].set(views[c].subarray(0, n), to + done);
      done += n;
    }
  }

  // The saved-state file tessel-render --state reads, for the values held.
  saveState() {
    const size = this.x.tessel_save_state(this.handle);
    return new Uint8Array(this.x.memory.buffer, this.x.tessel_state_data(this.handle), size).slice();
  }

  destroy() {
    this.x.tessel_destroy(this.handle);
    this.handle = 0;
  }
}
