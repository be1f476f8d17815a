// The page: load a file (or the demo), listen through the engine in an AudioWorklet with a bypass
// that keeps the latency, render the whole file offline to a 24-bit WAV with plots, and download
// the settings as the saved-state file the plug-in and tessel-render read.
import { Engine, compileEngine, instantiateEngine, presetsOf, prepareStatus, lowestRate, highestRate } from './tessel-engine.js';
import { buildEditor, parameters } from './editor.js';
import { readPcmAsJuce, sniff, wavHeader, write24Bit } from './audio-files.js';
import { Trace, drawPlot } from './plot.js';

// Longer files would need gigabytes for the decoded input and the output together.
export const maximumSeconds = 20 * 60;
// tessel-render's block size: the render processes as it does.
const renderBlock = 512;
// About this much work between looks at the page (progress, input).
const framesPerSlice = 65536;

const $ = (id) => document.getElementById(id);

const page = {
  wasmBytes: null,
  exports: null,
  settings: null,   // the main thread's engine: holds the parameters as the plug-in does
  values: Object.fromEntries(parameters.map((p) => [p.id, p.defaultValue])),
  bypass: false,
  loaded: null,     // { name, buffer }
  loading: 0,       // the latest load; an older one that finishes late is dropped
  live: null,       // { context, node, source }
  starting: false,  // a playback being set up: Play waits for it rather than starting another
  rendering: false,
  urls: [],
};

export const ready = start();

// A new engine on the page's module (the benchmark times it alone).
export function newEngine() {
  return new Engine(page.exports);
}

async function start() {
  const response = await fetch('tessel.wasm');
  page.wasmBytes = await response.arrayBuffer();
  page.exports = instantiateEngine(await compileEngine(page.wasmBytes));
  page.settings = new Engine(page.exports);

  const knobs = buildEditor($('editor'), (id, value) => setParameter(id, value));
  page.knobs = knobs;

  // The factory presets: choosing one sets the three knobs; the menu then waits for the next.
  const presets = presetsOf(page.exports);
  const menu = $('preset');
  for (const preset of presets) menu.append(new Option(preset.name, preset.name));
  menu.addEventListener('change', () => {
    const preset = presets.find((p) => p.name === menu.value);
    if (preset) for (const [id, value] of Object.entries(preset.values)) knobs[id].set(value);
    menu.value = '';
  });

  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    $('file').value = '';
    if (file) loadFile(file, file.name);
  });
  $('demo').addEventListener('click', loadDemo);
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    const file = e.dataTransfer?.files?.[0];
    if (file) loadFile(file, file.name);
    else showMessage('Nothing to open: drop an audio file.');
  });
  // A file dropped beside the drop zone is not opened by the browser in place of the page.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', (e) => e.preventDefault());

  $('play').addEventListener('click', () => {
    if (page.starting) return;
    (page.live ? stopLive() : playLive()).catch((e) => showMessage(e.message));
  });
  $('bypass').addEventListener('click', () => setBypass(!page.bypass));
  $('render').addEventListener('click', () => renderFile().catch((e) => showMessage(`The render stopped: ${e.message}`)));
  document.body.dataset.ready = 'true';
}

function setParameter(id, value) {
  const held = id === 'threshold' ? page.settings.setThreshold(value) : id === 'gain' ? page.settings.setGain(value) : page.settings.setAir(value);
  page.values[id] = held;
  page.live?.node.port.postMessage({ type: id, value: held });
  return held;
}

function setBypass(on) {
  page.bypass = on;
  $('bypass').setAttribute('aria-pressed', String(on));
  $('bypass').textContent = on ? 'A/B: bypassed' : 'A/B: processed';
  page.live?.node.port.postMessage({ type: 'bypass', value: on });
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = false;
}

function clearMessage() {
  $('message').hidden = true;
  $('message').textContent = '';
}

function formatDuration(seconds) {
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600), m = Math.floor(total / 60) % 60, s = total % 60;
  return h > 0 ? `${h} h ${String(m).padStart(2, '0')} min` : m > 0 ? `${m} min ${String(s).padStart(2, '0')} s` : `${seconds.toFixed(1)} s`;
}

function formatRate(rate) {
  return `${rate.toLocaleString('en-US')} Hz`;
}

//==============================================================================
// Loading

async function loadDemo() {
  try {
    const response = await fetch('vocal-phrase.flac');
    if (!response.ok) throw new Error(`the page's demo file is missing (${response.status})`);
    await loadFile(await response.blob(), 'vocal-phrase.flac');
  } catch (e) {
    showMessage(`The demo vocal could not be loaded: ${e.message}`);
  }
}

class Refusal extends Error {}

// Checks what the file's header says before decoding, then decodes at the file's own rate
// (decodeAudioData converts to its context's rate, and the engine's bits depend on the rate).
async function loadFile(blob, name) {
  const attempt = ++page.loading;
  await stopLive();
  clearMessage();
  setEnabled(false);
  page.loaded = null;
  $('file-info').textContent = `Reading ${name}…`;

  try {
    const buffer = await decode(blob, name);
    if (attempt !== page.loading) return;
    page.loaded = { name, buffer };
    const channels = buffer.numberOfChannels === 1 ? 'mono' : 'stereo';
    $('file-info').textContent = `${name}: ${formatDuration(buffer.duration)}, ${channels}, ${formatRate(buffer.sampleRate)}`;
    setEnabled(true);
  } catch (e) {
    if (attempt !== page.loading) return;
    $('file-info').textContent = 'No file loaded.';
    showMessage(e instanceof Refusal ? e.message : `${name} could not be opened: ${e.message}`);
  }
  // Loads settled, for whoever waits on the page (its tests).
  document.body.dataset.loads = String(Number(document.body.dataset.loads || 0) + 1);
}

async function decode(blob, name) {
  if (blob.size === 0) throw new Refusal(`${name} is empty: there is no audio in it.`);

  const headBytes = 65536;
  const head = new Uint8Array(await blob.slice(0, headBytes).arrayBuffer());
  const tail = new Uint8Array(await blob.slice(Math.max(0, blob.size - headBytes)).arrayBuffer());
  const info = sniff(head, tail, blob.size);

  if (info?.channels > 2) {
    throw new Refusal(`${name} has ${info.channels} channels; Tessel Lead Compressor takes mono or stereo. Mix it down to two channels first.`);
  }
  if (info?.rate && (info.rate < lowestRate || info.rate > highestRate)) {
    throw new Refusal(`${name} is at ${formatRate(info.rate)}; the compressor runs at ${formatRate(lowestRate)} to ${formatRate(highestRate)}.`);
  }
  if (info?.rate && info.frames && info.frames / info.rate > maximumSeconds) {
    throw new Refusal(`${name} is ${formatDuration(info.frames / info.rate)} long; this page takes files up to ${maximumSeconds / 60} minutes ` +
      '(a longer one would not fit in the browser\'s memory). tessel-render renders files of any length.');
  }

  // A format the header did not tell: decoded at 48 kHz, and said so.
  const rate = info?.rate || 48000;
  let context;
  try {
    context = new OfflineAudioContext(1, 1, rate);
  } catch {
    throw new Refusal(`${name} is at ${formatRate(rate)}, which this browser cannot decode (it takes 3,000 to 768,000 Hz).`);
  }

  let buffer;
  try {
    buffer = await context.decodeAudioData(await blob.arrayBuffer());
  } catch {
    throw new Refusal(info ? `The browser could not decode ${name}: its ${info.format} data is damaged or cut short.`
      : `The browser could not decode ${name}: it is not a WAV, FLAC, Ogg or MP3 file that it can read (the file may be damaged).`);
  }

  if (buffer.numberOfChannels > 2) {
    throw new Refusal(`${name} has ${buffer.numberOfChannels} channels; Tessel Lead Compressor takes mono or stereo. Mix it down to two channels first.`);
  }
  if (buffer.length === 0) throw new Refusal(`${name} holds no audio.`);
  if (buffer.duration > maximumSeconds) {
    throw new Refusal(`${name} is ${formatDuration(buffer.duration)} long; this page takes files up to ${maximumSeconds / 60} minutes.`);
  }
  readPcmAsJuce(Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c)), info?.bits);
  if (!info?.rate) showMessage(`${name}: the file does not say its rate in a way this page reads; it was decoded at 48,000 Hz.`);
  if (info?.promisedFrames && info.rate && buffer.length < info.promisedFrames) {
    showMessage(`${name} is cut short: its header promises ${formatDuration(info.promisedFrames / info.rate)}, it holds ` +
      `${formatDuration(buffer.duration)}. The page loaded what is there.`);
  }
  return buffer;
}

function setEnabled(on) {
  $('listen').disabled = !on;
  $('render-box').disabled = !on || page.rendering;
  for (const link of [$('download-wav'), $('download-state')]) link.hidden = true;
  $('render-info').textContent = '';
  $('progress').value = 0;
  for (const url of page.urls) URL.revokeObjectURL(url);
  page.urls = [];
}

//==============================================================================
// Listening

// The live graph in any context: the file's buffer through the worklet's engine. The worklet is
// handed the engine's bytes and the settings held now.
export async function makeLiveGraph(context, buffer) {
  await context.audioWorklet.addModule('worklet.js');
  const channels = buffer.numberOfChannels;
  const node = new AudioWorkletNode(context, 'tessel-lead-compressor', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [channels],
    channelCount: channels,
    channelCountMode: 'explicit',
    processorOptions: { wasm: page.wasmBytes, channels, values: { ...page.values, bypass: page.bypass } },
  });
  const ready = await new Promise((resolve) => {
    node.port.onmessage = (event) => { if (event.data.type === 'ready') resolve(event.data); };
  });
  if (ready.status !== prepareStatus.ok) throw new Error(`the engine refused ${formatRate(context.sampleRate)}`);
  const source = new AudioBufferSourceNode(context, { buffer });
  source.connect(node).connect(context.destination);
  return { node, source, latency: ready.latency };
}

async function playLive() {
  if (!page.loaded || page.starting || page.live) return;
  const loaded = page.loaded;
  const { buffer } = loaded;
  let context;
  try {
    context = new AudioContext({ sampleRate: buffer.sampleRate, latencyHint: 'interactive' });
  } catch {
    throw new Error(`This browser cannot play audio at ${formatRate(buffer.sampleRate)}.`);
  }
  page.starting = true;
  let live;
  try {
    live = { context, ...(await makeLiveGraph(context, buffer)) };
  } catch (e) {
    await context.close();
    throw e;
  } finally {
    page.starting = false;
  }
  // Another file came while the graph was made: this one is not played.
  if (page.loaded !== loaded) {
    await context.close();
    return;
  }
  page.live = live;
  live.node.port.onmessage = (event) => { if (event.data.type === 'meter') showMeter(event.data); };
  live.source.onended = () => { if (page.live === live) stopLive(); };
  live.source.start();
  $('play').textContent = 'Stop';
}

async function stopLive() {
  const live = page.live;
  if (!live) return;
  page.live = null;
  $('play').textContent = 'Play';
  showMeter({ compressor: 0, limiter: 0 });
  try { live.source.stop(); } catch { /* already ended */ }
  await live.context.close();
}

function showMeter({ compressor, limiter }) {
  $('meter-compressor').value = compressor;
  $('meter-limiter').value = limiter;
  $('meter-compressor-db').textContent = `${compressor.toFixed(1)} dB`;
  $('meter-limiter-db').textContent = `${limiter.toFixed(1)} dB`;
}

// The live path rendered faster than real time: the loaded file through the same worklet in an
// OfflineAudioContext, as heard (the look-ahead not compensated).
export async function renderLive() {
  const { buffer } = page.loaded;
  const context = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
  const { source } = await makeLiveGraph(context, buffer);
  source.start(0);
  const rendered = await context.startRendering();
  return Array.from({ length: rendered.numberOfChannels }, (_, c) => rendered.getChannelData(c));
}

//==============================================================================
// Rendering

// Lets the page breathe between slices of work (a message, unlike a timer, is not held back).
function nextTurn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// The whole file as tessel-render renders it: blocks of 512, the look-ahead's worth of silence fed
// after the file and as much dropped from the start, written to 24-bit as it goes. Only the
// decoded input and the WAV being written are whole-file sized.
class RenderDropped extends Error {}

export async function renderToWav(buffer, values, onProgress = () => {}, dropped = () => false) {
  const channels = buffer.numberOfChannels, frames = buffer.length, rate = buffer.sampleRate;
  const engine = new Engine(page.exports);
  try {
    engine.setThreshold(values.threshold);
    engine.setGain(values.gain);
    engine.setAir(values.air);
    if (engine.prepare(rate, channels) !== prepareStatus.ok) throw new Error(`the engine refused ${formatRate(rate)}`);

    const latency = engine.latency;
    const input = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
    const dataBytes = frames * channels * 3;
    const wav = new Uint8Array(44 + dataBytes + (dataBytes & 1)); // the pad byte stays zero
    wav.set(wavHeader(rate, channels, frames));
    let written = 44;
    const trace = new Trace(frames);
    let deepestCompressor = 0, deepestLimiter = 0;
    const framesToFeed = frames + latency;

    for (let start = 0; start < framesToFeed;) {
      const sliceEnd = Math.min(framesToFeed, start + framesPerSlice);
      for (; start < sliceEnd; start += renderBlock) {
        const n = Math.min(renderBlock, framesToFeed - start);
        const views = engine.buffers();
        const inputFrames = Math.max(0, Math.min(n, frames - start));
        for (let c = 0; c < channels; ++c) {
          views[c].set(input[c].subarray(start, start + inputFrames));
          views[c].fill(0, inputFrames, n);
        }
        if (inputFrames > 0) trace.addPeaks(trace.inputPeak, input, start, start, inputFrames);

        engine.processBuffers(n);

        // Output frame j is the frame fed at j + latency.
        const first = Math.max(0, latency - start), end = Math.min(n, frames + latency - start);
        if (end > first) {
          written = write24Bit(wav, written, views, first, end - first);
          trace.addPeaks(trace.outputPeak, views, first, start + first - latency, end - first);
        }
        // The compressor's gain reaches the output a look-ahead later than the limiter's.
        const compressor = engine.compressorReduction, limiter = engine.limiterReduction;
        trace.mark(trace.compressor, start, start + n - 1, compressor);
        trace.mark(trace.limiter, start - latency, start + n - 1 - latency, limiter);
        deepestCompressor = Math.max(deepestCompressor, compressor);
        deepestLimiter = Math.max(deepestLimiter, limiter);
      }
      onProgress(start / framesToFeed);
      await nextTurn();
      if (dropped()) throw new RenderDropped();
    }

    return { wav, trace, state: engine.saveState(), latency, deepestCompressor, deepestLimiter };
  } finally {
    engine.destroy();
  }
}

function offerDownload(link, bytes, type, fileName) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  page.urls.push(url);
  link.href = url;
  link.download = fileName;
  link.hidden = false;
}

async function renderFile() {
  if (!page.loaded || page.rendering) return;
  const loaded = page.loaded;
  const { buffer, name } = loaded;
  page.rendering = true;
  $('render-box').disabled = true;
  $('listen').disabled = true;
  $('download-wav').hidden = $('download-state').hidden = true;
  $('render-info').textContent = 'Rendering…';
  const started = performance.now();
  try {
    // Loading another file drops this render: its results belong to a file no longer shown.
    const stale = () => page.loaded !== loaded;
    let result;
    try {
      result = await renderToWav(buffer, page.values, (done) => { if (!stale()) $('progress').value = done; }, stale);
    } catch (e) {
      if (e instanceof RenderDropped) return;
      throw e;
    }
    const seconds = (performance.now() - started) / 1000;
    const base = name.replace(/\.[^.]*$/, '') || 'render';
    offerDownload($('download-wav'), result.wav, 'audio/wav', `${base}-tessel.wav`);
    offerDownload($('download-state'), result.state, 'application/octet-stream', `${base}-settings.state`);
    drawPlot($('plot'), result.trace, buffer.sampleRate);
    $('progress').value = 1;
    $('render-info').textContent = `Rendered ${formatDuration(buffer.duration)} in ${seconds.toFixed(2)} s ` +
      `(${(buffer.duration / seconds).toFixed(0)}× real time); deepest reduction ${result.deepestCompressor.toFixed(1)} dB ` +
      `(compressor), ${result.deepestLimiter.toFixed(1)} dB (limiter).`;
    document.body.dataset.rendered = String(Number(document.body.dataset.rendered || 0) + 1);
  } finally {
    page.rendering = false;
    $('render-box').disabled = !page.loaded;
    $('listen').disabled = !page.loaded;
  }
}
