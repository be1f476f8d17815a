// The page: load a file (or the demo), listen through the engine in an AudioWorklet with a bypass
// that keeps the latency, render the whole file offline to a 24-bit WAV with plots, and download
// the settings as the saved-state file the plug-in and tessel-render read.
import { Engine, compileEngine, instantiateEngine, parameterRulesOf, parametersOf, presetsOf, prepareStatus, rateLimitsOf, reportTextOf } from './tessel-engine.js';
import { buildEditor } from './editor.js';
import { aiffChannels, readPcmAsJuce, sniff, wavHeader, write24Bit } from './audio-files.js';
import { Trace, drawPlot } from './plot.js';
import { LoudnessMeter } from './loudness.js';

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
  values: null,     // { threshold, gain, air } as held
  bypass: false,
  loaded: null,     // { name, buffer }
  loading: 0,       // the latest load; an older one that finishes late is dropped
  live: null,       // { context, node, source }
  starting: false,  // a playback being set up: Play waits for it rather than starting another
  rendering: false,
  rendered: null,   // the last render of the file loaded now: { values, trace, sampleRate }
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

  // The knobs, their ranges and their text rules: the plug-in's, from the module.
  const parameters = parametersOf(page.exports);
  page.rates = rateLimitsOf(page.exports);
  page.values = Object.fromEntries(parameters.map((p) => [p.id, p.defaultValue]));
  const knobs = buildEditor($('editor'), parameters, parameterRulesOf(page.exports), (id, value) => setParameter(id, value));
  page.knobs = knobs;
  page.report = reportTextOf(page.exports);

  // The editor as large as the window allows, up to the plug-in's size; the plot redrawn to its
  // new size, so its text stays readable.
  new ResizeObserver(() => {
    fitEditor();
    if (page.rendered && !$('plot-box').hidden) {
      page.plotLayout = drawPlot($('plot'), page.rendered.trace, page.rendered.sampleRate);
      showPlayhead();
    }
  }).observe(document.querySelector('main'));
  fitEditor();

  // The factory presets: the menu shows the one the knobs hold (Custom once they leave it), so the
  // arrow keys walk the list from there, each preset applied as it is reached.
  page.presets = presetsOf(page.exports);
  const menu = $('preset');
  for (const preset of page.presets) menu.append(new Option(preset.name, preset.name));
  menu.addEventListener('change', () => {
    const preset = page.presets.find((p) => p.name === menu.value);
    if (preset) applyPreset(preset);
  });
  // The plug-in starts at Threshold 0 dB, above most vocals' peaks, where it does nothing: a
  // visitor starts on the first preset instead, told so. The plug-in and its settings files keep
  // their defaults.
  const first = page.presets[0];
  applyPreset(first);
  const threshold = parameters.find((p) => p.id === 'threshold');
  $('preset-note').textContent = `The page starts on ${first.name}; the plug-in starts at Threshold ` +
    `${page.report.fixed(threshold.defaultValue, 1)} dB, which leaves a vocal untouched.`;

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
    if (!page.live) clearMessage();
    (page.live ? stopLive() : playLive()).catch((e) => showMessage(e.message));
  });
  $('bypass').addEventListener('click', () => setBypass(!page.bypass));
  setUpListening();
  // A click on the plot moves the cursor to that moment of the file it shows.
  $('plot').addEventListener('click', (e) => {
    if (!page.rendered || !page.plotLayout) return;
    const x = e.clientX - $('plot').getBoundingClientRect().left;
    const { plot } = page.plotLayout.panels[0];
    if (x < plot.x || x > plot.x + plot.w) return;
    seekTo(((x - plot.x) / plot.w) * (page.rendered.trace.frames / page.rendered.sampleRate));
  });
  $('render').addEventListener('click', () => renderFile().catch((e) => showMessage(`The render stopped: ${e.message}`)));
  $('message-close').addEventListener('click', () => {
    clearMessage();
    // The button is gone: the keyboard goes on from the file chooser.
    $('file').focus();
  });
  document.body.dataset.ready = 'true';
}

function applyPreset(preset) {
  for (const [id, value] of Object.entries(preset.values)) page.knobs[id].set(value);
}

// The preset the knobs hold, or '' (Custom).
function presetInForce() {
  const held = (a, b) => Math.abs(a - b) < 1e-4;
  return page.presets?.find((p) => Object.entries(p.values).every(([id, v]) => held(page.values[id], v)))?.name ?? '';
}

function fitEditor() {
  const main = document.querySelector('main');
  const style = getComputedStyle(main);
  const room = main.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const scale = Math.min(1, room / 500);
  $('editor-frame').style.setProperty('--scale', String(scale));
  // Read-outs no smaller than 80 % of the plug-in's.
  $('editor-frame').style.setProperty('--text-boost', String(Math.max(1, 0.8 / scale)));
}

function setParameter(id, value) {
  const held = id === 'threshold' ? page.settings.setThreshold(value) : id === 'gain' ? page.settings.setGain(value) : page.settings.setAir(value);
  page.values[id] = held;
  page.live?.node.port.postMessage({ type: id, value: held });
  scheduleLoudness(loudnessDelayMs);
  showStale();
  if (page.presets) $('preset').value = presetInForce();
  return held;
}

function setBypass(on) {
  page.bypass = on;
  $('bypass').setAttribute('aria-pressed', String(on));
  $('bypass').textContent = on ? 'A/B: bypassed' : 'A/B: processed';
  page.live?.node.port.postMessage({ type: 'bypass', value: on });
}

// The downloads offered are the last render's: say so once the knobs no longer match it. The
// note keeps its room either way, so nothing below it moves while a knob turns.
function showStale() {
  if (!page.rendered) return;
  const same = Object.entries(page.rendered.values).every(([key, v]) => page.values[key] === v);
  $('render-stale').classList.toggle('quiet', same);
  $('render-stale').hidden = false;
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = $('message-box').hidden = false;
}

function clearMessage() {
  $('message').hidden = $('message-box').hidden = true;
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

function describeFile({ name, buffer }) {
  const channels = buffer.numberOfChannels === 1 ? 'mono' : 'stereo';
  return `${name}: ${formatDuration(buffer.duration)}, ${channels}, ${formatRate(buffer.sampleRate)}`;
}

// Checks what the file's header says before decoding, then decodes at the file's own rate
// (decodeAudioData converts to its context's rate, and the engine's bits depend on the rate). The
// file loaded before stays loaded (and playable, and its render offered) until the new one has
// decoded: a file that cannot be opened takes nothing away.
async function loadFile(blob, name) {
  const attempt = ++page.loading;
  const previous = page.loaded;
  clearMessage();
  $('file-info').textContent = `Reading ${name}…`;

  try {
    const buffer = await decode(blob, name);
    if (attempt !== page.loading) return;
    await stopLive();
    page.loaded = { name, buffer };
    $('file-info').textContent = describeFile(page.loaded);
    setEnabled(true);
    listenTo(page.loaded);
  } catch (e) {
    if (attempt !== page.loading) return;
    $('file-info').textContent = previous ? describeFile(previous) : 'No file loaded.';
    showMessage(e instanceof Refusal ? e.message : `${name} could not be opened: ${e.message}`);
  } finally {
    // Loads settled, for whoever waits on the page (its tests).
    if (attempt === page.loading) document.body.dataset.loads = String(Number(document.body.dataset.loads || 0) + 1);
  }
}

async function decode(blob, name) {
  if (blob.size === 0) throw new Refusal(`${name} is empty: there is no audio in it.`);

  const headBytes = 65536;
  const head = new Uint8Array(await blob.slice(0, headBytes).arrayBuffer());
  const tail = new Uint8Array(await blob.slice(Math.max(0, blob.size - headBytes)).arrayBuffer());
  const info = sniff(head, tail, blob.size);
  // A sound header over no samples: nothing wrong with the file, only nothing in it.
  if (info && info.frames === 0 && !(info.promisedFrames > 0)) {
    throw new Refusal(`${name} holds no audio: it is a ${info.format} file of 0 samples, with nothing to play or render.`);
  }

  if (info?.channels > 2) {
    throw new Refusal(`${name} has ${info.channels} channels; Tessel Lead Compressor takes mono or stereo. Mix it down to two channels first.`);
  }
  const { lowest, highest } = page.rates;
  if (info?.rate && (info.rate < lowest || info.rate > highest)) {
    throw new Refusal(`${name} is at ${formatRate(info.rate)}; the compressor runs at ${formatRate(lowest)} to ${formatRate(highest)}.`);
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
    if (info?.format.startsWith('AIFF')) buffer = aiffBuffer(new Uint8Array(await blob.arrayBuffer()), info, name);
    else buffer = await context.decodeAudioData(await blob.arrayBuffer());
  } catch (e) {
    if (e instanceof Refusal) throw e;
    throw new Refusal(info ? `The browser could not decode ${name}: its ${info.format} data is damaged or cut short.`
      : `The browser could not decode ${name}: it is not a WAV, AIFF, FLAC, Ogg or MP3 file that it can read (the file may be damaged).`);
  }

  if (buffer.numberOfChannels > 2) {
    throw new Refusal(`${name} has ${buffer.numberOfChannels} channels; Tessel Lead Compressor takes mono or stereo. Mix it down to two channels first.`);
  }
  if (buffer.length === 0) throw new Refusal(`${name} holds no audio.`);
  if (buffer.duration > maximumSeconds) {
    throw new Refusal(`${name} is ${formatDuration(buffer.duration)} long; this page takes files up to ${maximumSeconds / 60} minutes.`);
  }
  if (!info?.format.startsWith('AIFF')) readPcmAsJuce(Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c)), info?.bits);
  if (!info?.rate) showMessage(`${name}: the file does not say its rate in a way this page reads; it was decoded at 48,000 Hz.`);
  if (info?.promisedFrames && info.rate && buffer.length < info.promisedFrames) {
    showMessage(`${name} is cut short: its header promises ${formatDuration(info.promisedFrames / info.rate)}, it holds ` +
      `${formatDuration(buffer.duration)}. The page loaded what is there.`);
  }
  return buffer;
}

// The browser decodes no AIFF: the page reads it as tessel-render does.
function aiffBuffer(bytes, info, name) {
  let channels;
  try {
    channels = aiffChannels(bytes, info);
  } catch (e) {
    throw new Refusal(`${name} could not be read: ${e.message}.`);
  }
  const buffer = new AudioBuffer({ numberOfChannels: channels.length, length: channels[0].length, sampleRate: info.rate });
  channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
  return buffer;
}

function setEnabled(on) {
  $('listen').disabled = !on;
  $('render-box').disabled = !on;
  for (const link of [$('download-wav'), $('download-state')]) link.hidden = true;
  $('render-info').textContent = '';
  $('render-summary').hidden = $('render-stale').hidden = $('plot-box').hidden = true;
  page.rendered = null;
  $('progress').value = 0;
  for (const url of page.urls) URL.revokeObjectURL(url);
  page.urls = [];
}

//==============================================================================
// Listening

// The arrow keys move the cursor by a second, Page Up and Page Down by ten.
const seekStep = 1, seekPageStep = 10;
// Knobs settle this long before the processed loudness is measured again.
const loudnessDelayMs = 400;
// The bypass is moved at most this far to match (a near-silent file would ask for anything).
const largestMatchDb = 24;
// The shortest loop region, in seconds.
const shortestLoop = 0.05;

const listening = {
  cursor: 0,        // frames: where playback is, or where Play starts
  loop: { on: false, start: 0, end: 0 },
  equalLoudness: true,
  // { loaded, input, processed, whole, seconds }: figures for that file; `whole` once measured to
  // its end at the settings held then. A re-measure keeps the whole-file figures until it is done.
  loudness: null,
  loudnessJob: 0,
  loudnessTimer: 0,
  messages: 0,
  seekPending: 0,   // a seek sent and not yet taken: positions reported before it are old
};

function setUpListening() {
  $('loop').addEventListener('click', () => setLoop({ on: !listening.loop.on }));
  $('loop-start').addEventListener('click', () => setLoopEdge('start'));
  $('loop-end').addEventListener('click', () => setLoopEdge('end'));
  $('loop-clear').addEventListener('click', () => setLoop({ start: 0, end: fileFrames() }));
  $('equal-loudness').addEventListener('change', () => setEqualLoudness($('equal-loudness').checked));

  const bar = $('seek');
  const seekAt = (event) => {
    const box = bar.getBoundingClientRect();
    seekToFrame(Math.round(Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)) * fileFrames()));
  };
  bar.addEventListener('pointerdown', (event) => {
    if ($('listen').disabled || !page.loaded) return;
    bar.setPointerCapture(event.pointerId);
    bar.focus();
    seekAt(event);
  });
  bar.addEventListener('pointermove', (event) => { if (bar.hasPointerCapture(event.pointerId)) seekAt(event); });
  bar.addEventListener('keydown', (event) => {
    if (!page.loaded) return;
    const rate = page.loaded.buffer.sampleRate;
    const by = { ArrowRight: seekStep, ArrowUp: seekStep, ArrowLeft: -seekStep, ArrowDown: -seekStep, PageUp: seekPageStep, PageDown: -seekPageStep }[event.key];
    if (by !== undefined) seekToFrame(listening.cursor + Math.round(by * rate));
    else if (event.key === 'Home') seekToFrame(0);
    else if (event.key === 'End') seekToFrame(fileFrames());
    else return;
    event.preventDefault();
  });
  // The fieldset disables its buttons; the bar, a div, follows it (nothing to seek in: no tab stop).
  const followFieldset = () => {
    bar.tabIndex = $('listen').disabled ? -1 : 0;
    bar.setAttribute('aria-disabled', String($('listen').disabled));
  };
  new MutationObserver(followFieldset).observe($('listen'), { attributes: true, attributeFilter: ['disabled'] });
  followFieldset();
  showTransport();
  showLoudness();
}

function fileFrames() {
  return page.loaded?.buffer.length ?? 0;
}

// A file newly loaded: the cursor at its start, the loop over all of it, its loudness measured.
function listenTo(loaded) {
  listening.cursor = 0;
  listening.seekPending = 0;
  Object.assign(listening.loop, { start: 0, end: loaded.buffer.length });
  listening.loudness = null;
  showTransport();
  scheduleLoudness(0);
}

// Moves the cursor (the plot calls this when clicked): playback jumps there, or Play starts there.
// Where the plot's time axis lies on its canvas (CSS pixels), once drawn.
export function plotTimeAxis() {
  const plot = page.plotLayout?.panels[0].plot;
  return plot ? { x: plot.x, w: plot.w } : null;
}

export function seekTo(seconds) {
  if (page.loaded) seekToFrame(Math.round(seconds * page.loaded.buffer.sampleRate));
}

function seekToFrame(frame) {
  listening.cursor = Math.min(Math.max(0, frame), fileFrames());
  if (page.live) {
    listening.seekPending = ++listening.messages;
    page.live.node.port.postMessage({ type: 'seek', value: listening.cursor, id: listening.seekPending });
  }
  showTransport();
}

function setLoop(change) {
  Object.assign(listening.loop, change);
  page.live?.node.port.postMessage({ type: 'loop', value: { ...listening.loop } });
  showTransport();
}

// A region edge at the cursor; the other edge goes to the file's end (or start) if it would be on
// the wrong side. Marking a region turns the loop on.
function setLoopEdge(edge) {
  const frames = fileFrames(), shortest = Math.round(shortestLoop * (page.loaded?.buffer.sampleRate ?? 0));
  const { cursor } = listening;
  let { start, end } = listening.loop;
  if (edge === 'start') {
    start = cursor;
    if (end - start < shortest) end = frames;
  } else {
    end = cursor;
    if (end - start < shortest) start = 0;
  }
  if (end - start < shortest) return;
  setLoop({ on: true, start, end });
}

function formatTime(seconds) {
  const tenths = Math.floor(seconds * 10 + 1e-6);
  const h = Math.floor(tenths / 36000), m = Math.floor(tenths / 600) % 60, s = Math.floor(tenths / 10) % 60;
  const rest = `${String(s).padStart(2, '0')}.${tenths % 10}`;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${rest}` : `${m}:${rest}`;
}

function showTransport() {
  const frames = fileFrames(), rate = page.loaded?.buffer.sampleRate ?? 1;
  const { cursor, loop } = listening;
  const now = formatTime(cursor / rate), length = formatTime(frames / rate);
  $('position').textContent = `${now} / ${length}`;
  const bar = $('seek');
  bar.setAttribute('aria-valuemax', (frames / rate).toFixed(1));
  bar.setAttribute('aria-valuenow', (cursor / rate).toFixed(1));
  bar.setAttribute('aria-valuetext', `${now} of ${length}`);
  $('seek-played').style.width = `${frames > 0 ? 100 * cursor / frames : 0}%`;

  const region = frames > 0 && (loop.start > 0 || loop.end < frames);
  $('seek-region').hidden = !region;
  $('loop-clear').hidden = !region;
  if (region) {
    $('seek-region').style.left = `${100 * loop.start / frames}%`;
    $('seek-region').style.width = `${100 * (loop.end - loop.start) / frames}%`;
  }
  const what = region ? `Loop ${formatTime(loop.start / rate)} to ${formatTime(loop.end / rate)}` : 'Loop the whole file';
  $('loop').setAttribute('aria-pressed', String(loop.on));
  $('loop').setAttribute('aria-label', what);
  $('loop').title = what;
  showPlayhead();
}

// The cursor on the plot's time axis, over every panel.
function showPlayhead() {
  const head = $('playhead'), layout = page.plotLayout, frames = fileFrames();
  if (!page.rendered || !layout || frames === 0) return;
  const top = layout.panels[0].plot, bottom = layout.panels[layout.panels.length - 1].plot;
  head.style.left = `${top.x + (listening.cursor / frames) * top.w}px`;
  head.style.top = `${top.y}px`;
  head.style.height = `${bottom.y + bottom.h - top.y}px`;
  // Over the data only, not across the second panel's heading.
  const gapFrom = top.h, gapTo = bottom.y - top.y;
  head.style.background = `linear-gradient(#fff ${gapFrom}px, transparent ${gapFrom}px, transparent ${gapTo}px, #fff ${gapTo}px)`;
}

function onLiveMessage(live, message) {
  if (page.live !== live) return;
  if (message.type === 'meter') {
    showMeter(message);
    if (!listening.seekPending) {
      listening.cursor = message.position;
      showTransport();
    }
  } else if (message.type === 'done' && message.id === listening.seekPending) {
    listening.seekPending = 0;
  } else if (message.type === 'ended') {
    // Played to the end: the next Play starts from the top.
    listening.cursor = 0;
    stopLive().then(showTransport);
  }
}

//------------------------------------------------------------------------------
// A/B at equal loudness: the bypass played at the processed sound's integrated loudness, both
// measured over the whole file (the processed one by running the engine offline at the settings
// held), with the figures of the part measured so far until the first whole-file figures are in.

function setEqualLoudness(on) {
  listening.equalLoudness = on;
  $('equal-loudness').checked = on;
  if (on && !listening.loudness?.whole) scheduleLoudness(0);
  applyDryGain();
}

// The bypass's linear gain now.
function dryGain() {
  const figures = listening.loudness;
  if (!listening.equalLoudness || !figures || !Number.isFinite(figures.input) || !Number.isFinite(figures.processed)) return 1;
  return 10 ** (Math.max(-largestMatchDb, Math.min(largestMatchDb, figures.processed - figures.input)) / 20);
}

function applyDryGain() {
  page.live?.node.port.postMessage({ type: 'dryGain', value: dryGain() });
  showLoudness();
}

const formatLufs = (lufs) => (Number.isFinite(lufs) ? `${lufs.toFixed(1)} LUFS` : 'silent').replace('-', '−');

function showLoudness() {
  const figures = listening.loudness;
  let text = '';
  if (!listening.equalLoudness) text = 'off: the bypass plays at the file\'s own level.';
  else if (!page.loaded) text = '';
  else if (!figures) text = 'measuring…';
  else {
    const db = 20 * Math.log10(dryGain());
    const change = Math.abs(db) < 0.05 ? 'bypass level unchanged' : `bypass ${db < 0 ? 'lowered' : 'raised'} ${Math.abs(db).toFixed(1)} dB`;
    text = `Processed ${formatLufs(figures.processed)} · Bypassed ${formatLufs(figures.input)} · ${change}`;
    // Raised past full scale the bypass clips at the output, and the comparison is no longer fair.
    const peakDb = 20 * Math.log10(figures.inputPeak) + db;
    if (peakDb > 0) text += ` (its peaks reach +${peakDb.toFixed(1)} dBFS and clip)`;
    if (!figures.whole) text += ` (first ${formatTime(figures.seconds)}; measuring…)`;
  }
  // Being measured again after a knob move: dimmed rather than reworded, so the line keeps its size.
  const again = Boolean(figures?.whole && figures.stale && listening.equalLoudness && page.loaded);
  $('loudness-info').classList.toggle('stale', again);
  $('loudness-info').setAttribute('aria-busy', String(again));
  $('loudness-info').title = again ? 'Measuring again at the new settings' : '';
  $('loudness-info').textContent = text;
}

// Measures again after `delay` ms; whatever measure is running now is dropped at its next slice.
function scheduleLoudness(delay) {
  ++listening.loudnessJob;
  clearTimeout(listening.loudnessTimer);
  if (!page.loaded || !listening.equalLoudness) return;
  if (listening.loudness?.whole) listening.loudness.stale = true;
  showLoudness();
  listening.loudnessTimer = setTimeout(() => measureLoudness().catch((e) => showMessage(`Loudness could not be measured: ${e.message}`)), delay);
}

// The engine at the settings held, over the whole file as tessel-render runs it (the look-ahead's
// worth of silence fed after it, as much dropped from the start), in slices so the page stays
// responsive. Input and output are measured over the same frames as they go.
async function measureLoudness() {
  const job = listening.loudnessJob, loaded = page.loaded;
  if (!loaded) return;
  const { buffer } = loaded;
  const channels = buffer.numberOfChannels, rate = buffer.sampleRate;
  const input = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
  const engine = new Engine(page.exports);
  try {
    engine.setThreshold(page.values.threshold);
    engine.setGain(page.values.gain);
    engine.setAir(page.values.air);
    if (engine.prepare(rate, channels) !== prepareStatus.ok) return;
    const inputMeter = new LoudnessMeter(rate, channels), outputMeter = new LoudnessMeter(rate, channels);
    let inputPeak = 0;

    const measureOutput = ({ views, first, end }) => { if (end > first) outputMeter.add(views, first, end - first); };
    await feedWholeFile(engine, input, engine.bufferFrames, measureOutput, async (done) => {
      for (const channel of input) for (let i = inputMeter.frames; i < outputMeter.frames; ++i) inputPeak = Math.max(inputPeak, Math.abs(channel[i]));
      inputMeter.add(input, inputMeter.frames, outputMeter.frames - inputMeter.frames);
      const figures = { loaded, input: inputMeter.integrated, processed: outputMeter.integrated, inputPeak, seconds: outputMeter.frames / rate };
      if (done === 1) {
        listening.loudness = { ...figures, whole: true };
        applyDryGain();
        // Measures finished, for whoever waits on the page (its tests).
        document.body.dataset.loudness = String(Number(document.body.dataset.loudness || 0) + 1);
        return false;
      }
      if (!listening.loudness?.whole) {
        listening.loudness = { ...figures, whole: false };
        applyDryGain();
      }
      await nextTurn();
      return job === listening.loudnessJob && page.loaded === loaded;
    });
  } finally {
    engine.destroy();
  }
}

// The file being listened to, decoded (for the page's tests).
export function listenedBuffer() {
  return page.loaded?.buffer ?? null;
}

// What a live graph made now is given: the knobs held, the bypass and its gain (for the page's tests).
export function heldValues() {
  return { ...page.values, bypass: page.bypass, dryGain: dryGain() };
}

// The figures in force and the bypass gain they give (for the page's tests).
export function loudnessFigures() {
  const figures = listening.loudness;
  return figures && { input: figures.input, processed: figures.processed, inputPeak: figures.inputPeak, whole: figures.whole, dryGain: dryGain() };
}

//------------------------------------------------------------------------------
// Live playback

// The live graph in any context: the worklet plays the file's channels (a copy, handed over
// once) through its engine from `from` (frames), looping as `loop` says, with the settings held
// now unless `values` says otherwise.
export async function makeLiveGraph(context, buffer, { from = 0, loop = null, values = {} } = {}) {
  await context.audioWorklet.addModule('worklet.js');
  const channels = buffer.numberOfChannels;
  const input = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
  const node = new AudioWorkletNode(context, 'tessel-lead-compressor', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [channels],
    processorOptions: {
      wasm: page.wasmBytes, channels, input, from, loop,
      values: { ...page.values, bypass: page.bypass, dryGain: dryGain(), ...values },
    },
  });
  const ready = await new Promise((resolve) => {
    node.port.onmessage = (event) => { if (event.data.type === 'ready') resolve(event.data); };
  });
  if (ready.status !== prepareStatus.ok) throw new Error(`the engine refused ${formatRate(context.sampleRate)}`);
  node.connect(context.destination);
  return { node, latency: ready.latency };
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
  listening.seekPending = 0;
  const from = listening.cursor;
  let live;
  try {
    live = { context, ...(await makeLiveGraph(context, buffer, { from, loop: { ...listening.loop } })) };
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
  live.node.port.onmessage = (event) => onLiveMessage(live, event.data);
  // A seek or a loop change made while the graph was being made.
  live.node.port.postMessage({ type: 'loop', value: { ...listening.loop } });
  if (listening.cursor !== from) seekToFrame(listening.cursor);
  $('play').textContent = 'Stop';
}

// Stops where playback is: the cursor stays there, and Play goes on from it.
async function stopLive() {
  const live = page.live;
  if (!live) return;
  page.live = null;
  $('play').textContent = 'Play';
  showMeter({ compressor: 0, limiter: 0 });
  await live.context.close();
}

function showMeter({ compressor, limiter }) {
  $('meter-compressor').value = compressor;
  $('meter-limiter').value = limiter;
  $('meter-compressor-db').textContent = `${compressor.toFixed(1)} dB`;
  $('meter-limiter-db').textContent = `${limiter.toFixed(1)} dB`;
}

// The live path rendered faster than real time: the loaded file through the same worklet in an
// OfflineAudioContext, from its start, as heard (the look-ahead not compensated).
export async function renderLive() {
  const { buffer } = page.loaded;
  const context = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
  await makeLiveGraph(context, buffer);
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

// Peak and sum of squares over samples; add() returns how many are beyond full scale.
class Level {
  peak = 0;
  sumOfSquares = 0;
  count = 0;

  add(samples, from, frames) {
    let peak = this.peak, sum = 0, beyond = 0;
    for (let i = from, end = from + frames; i < end; ++i) {
      const x = samples[i], a = Math.abs(x);
      if (a > peak) peak = a;
      if (a > 1) ++beyond;
      sum += x * x;
    }
    this.peak = peak;
    this.sumOfSquares += sum;
    this.count += frames;
    return beyond;
  }

  rms() { return this.count > 0 ? Math.sqrt(this.sumOfSquares / this.count) : 0; }
}

// Feeds a whole file (`input`, its channels) through a prepared engine as tessel-render does: in
// blocks of `block` frames, with the look-ahead's worth of silence after the file. `onBlock` sees
// each block once processed: { views, start, n, inputFrames, first, end }, where [first, end) of
// the views is the file's output (output frame j is the frame fed at j + latency). Between slices
// of work it awaits `afterSlice(done)` (the fraction fed, 1 at the end), which returns false to stop.
async function feedWholeFile(engine, input, block, onBlock, afterSlice) {
  const frames = input[0].length, latency = engine.latency, framesToFeed = frames + latency;
  for (let start = 0; start < framesToFeed;) {
    const sliceEnd = Math.min(framesToFeed, start + framesPerSlice);
    for (; start < sliceEnd; start += block) {
      const n = Math.min(block, framesToFeed - start);
      const views = engine.buffers();
      const inputFrames = Math.max(0, Math.min(n, frames - start));
      for (let c = 0; c < input.length; ++c) {
        views[c].set(input[c].subarray(start, start + inputFrames));
        views[c].fill(0, inputFrames, n);
      }
      engine.processBuffers(n);
      onBlock({ views, start, n, inputFrames, first: Math.max(0, latency - start), end: Math.min(n, frames + latency - start) });
    }
    if (!(await afterSlice(Math.min(1, start / framesToFeed)))) return;
  }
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
    // Over every channel's samples, as tessel-render's figures: the input fed, the output kept.
    const levels = { input: new Level(), output: new Level(), clipped: 0 };

    const takeBlock = ({ views, start, n, inputFrames, first, end }) => {
      if (inputFrames > 0) {
        trace.addPeaks(trace.inputPeak, input, start, start, inputFrames);
        for (let c = 0; c < channels; ++c) levels.input.add(input[c], start, inputFrames);
      }
      if (end > first) {
        written = write24Bit(wav, written, views, first, end - first);
        trace.addPeaks(trace.outputPeak, views, first, start + first - latency, end - first);
        for (let c = 0; c < channels; ++c) levels.clipped += levels.output.add(views[c], first, end - first);
      }
      // The compressor's gain reaches the output a look-ahead later than the limiter's.
      const compressor = engine.compressorReduction, limiter = engine.limiterReduction;
      trace.mark(trace.compressor, start, start + n - 1, compressor);
      trace.mark(trace.limiter, start - latency, start + n - 1 - latency, limiter);
      deepestCompressor = Math.max(deepestCompressor, compressor);
      deepestLimiter = Math.max(deepestLimiter, limiter);
    };
    await feedWholeFile(engine, input, renderBlock, takeBlock, async (done) => {
      onProgress(done);
      await nextTurn();
      if (dropped()) throw new RenderDropped();
      return true;
    });

    return { wav, trace, state: engine.saveState(), latency, deepestCompressor, deepestLimiter, levels };
  } finally {
    engine.destroy();
  }
}

// The render's figures, in tessel-render's words and rounding.
function summaryLines({ levels, deepestCompressor, deepestLimiter }, seconds, duration) {
  const { fixed, decibels } = page.report;
  const level = (l) => [`peak ${fixed(decibels(l.peak), 1)} dBFS`, `RMS ${fixed(decibels(l.rms()), 1)} dBFS`];
  // [heading, figures]: the figures joined by ", " after the heading make tessel-render's line.
  const lines = [
    ['Level in   ', level(levels.input)],
    ['Level out  ', level(levels.output)],
    ['Reduction  ', [`compressor up to ${fixed(deepestCompressor, 1)} dB`, `limiter up to ${fixed(deepestLimiter, 1)} dB`]],
    ['Time       ', [`${fixed(seconds, 2)} s`, `${Math.round(duration / seconds)} x realtime`]],
  ];
  if (levels.clipped > 0) {
    lines.push(['Warning    ', [`${levels.clipped} samples above 0 dBFS were clipped in the 24-bit file (tessel-render --float keeps them)`]]);
  }
  return lines;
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
  clearMessage();
  // Listening and the knobs stay free during the render. The button is marked busy rather than
  // disabled, so the keyboard stays on it.
  $('render').setAttribute('aria-disabled', 'true');
  $('download-wav').hidden = $('download-state').hidden = true;
  $('render-info').textContent = 'Rendering…';
  // It renders (and the page remembers) the knobs as they are now.
  const values = { ...page.values };
  const started = performance.now();
  try {
    // Loading another file drops this render: its results belong to a file no longer shown.
    const stale = () => page.loaded !== loaded;
    let result;
    try {
      result = await renderToWav(buffer, values, (done) => { if (!stale()) $('progress').value = done; }, stale);
    } catch (e) {
      if (e instanceof RenderDropped) return;
      throw e;
    }
    const seconds = (performance.now() - started) / 1000;
    const base = name.replace(/\.[^.]*$/, '') || 'render';
    offerDownload($('download-wav'), result.wav, 'audio/wav', `${base}-tessel.wav`);
    offerDownload($('download-state'), result.state, 'application/octet-stream', `${base}-settings.state`);
    page.rendered = { values, trace: result.trace, sampleRate: buffer.sampleRate };
    showStale();
    $('plot-box').hidden = false;
    page.plotLayout = drawPlot($('plot'), result.trace, buffer.sampleRate);
    $('plot').classList.add('seekable');
    showPlayhead();
    $('progress').value = 1;
    // At a threshold above the file's level the compressor never acts: say so, with the way out.
    const idle = result.deepestCompressor < 0.05 ? ' The compressor did not act: Threshold is above this file\'s level; turn it down or pick a preset.' : '';
    $('render-info').textContent = `Rendered ${name} (${formatDuration(buffer.duration)}) with the settings shown:${idle}`;
    showSummary(summaryLines(result, seconds, buffer.duration));
    $('render-summary').hidden = false;
    document.body.dataset.rendered = String(Number(document.body.dataset.rendered || 0) + 1);
  } finally {
    page.rendering = false;
    $('render').setAttribute('aria-disabled', 'false');
  }
}

// One line per figure line, each figure kept whole where a narrow window wraps the line.
function showSummary(lines) {
  const summary = $('render-summary');
  summary.replaceChildren(...lines.map(([head, figures]) => {
    const line = document.createElement('span');
    line.className = 'line';
    line.append(head);
    figures.forEach((figure, i) => {
      const part = document.createElement('span');
      part.className = 'figure';
      part.textContent = figure;
      line.append(...(i > 0 ? [', '] : []), part);
    });
    line.append('\n');
    return line;
  }));
}
