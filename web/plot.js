// The render's picture: input and output level over time, and the gain reductions, in the
// colours of tessel-render's report, on the page's dark panel.

const colours = {
  background: '#15121f', panel: '#1d1930', grid: '#332d4a', axisText: '#b4afc8', title: '#e8e6f0',
  input: '#8a8a96', output: '#e0701a', compressor: '#5b9cf0', compressorFill: 'rgba(91,156,240,0.55)', limiter: '#ff4d5a',
};
// The least room between two time labels, in CSS pixels.
const labelGap = 12;
const floorDb = -60;

// Per point of the picture: peaks in and out, deepest reductions (dB).
export class Trace {
  constructor(frames, points = 1200) {
    this.frames = frames;
    this.points = Math.max(1, Math.min(points, frames));
    this.inputPeak = new Float32Array(this.points);
    this.outputPeak = new Float32Array(this.points);
    this.compressor = new Float32Array(this.points);
    this.limiter = new Float32Array(this.points);
  }

  pointFor(frame) { return Math.min(this.points - 1, Math.max(0, Math.floor((frame * this.points) / this.frames))); }

  // Frames [start, start + frames) of the trace, read from channels[c][offset ..], point by point.
  addPeaks(peaks, channels, offset, start, frames) {
    for (let i = 0; i < frames;) {
      const p = this.pointFor(start + i);
      const end = Math.min(frames, Math.max(i + 1, Math.ceil(((p + 1) * this.frames) / this.points) - start));
      let m = peaks[p];
      for (const channel of channels) {
        for (let k = offset + i, last = offset + end; k < last; ++k) {
          const a = Math.abs(channel[k]);
          if (a > m) m = a;
        }
      }
      peaks[p] = m;
      i = end;
    }
  }

  mark(points, first, last, db) {
    if (last < 0 || first >= this.frames) return;
    for (let p = this.pointFor(first), end = this.pointFor(last); p <= end; ++p) points[p] = Math.max(points[p], db);
  }
}

// The finest step whose labels fit the axis's width with room between them (and no more than ten).
function timeStep(g, duration, width) {
  for (const step of [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200]) {
    const count = Math.floor(duration / step + 1e-9);
    if (count > 10) continue;
    let widest = 0;
    for (let i = 0; i <= count; ++i) widest = Math.max(widest, g.measureText(formatTime(i * step, step)).width);
    if (count === 0 || (width * step) / duration >= widest + labelGap) return step;
  }
  return 14400;
}

function formatTime(seconds, step) {
  if (step < 60 && seconds < 60) return `${seconds.toFixed(step < 1 ? 1 : 0)} s`;
  const total = Math.round(seconds);
  const hours = Math.floor(total / 3600), minutes = Math.floor(total / 60) % 60, secs = total % 60;
  const mmss = `${String(minutes).padStart(hours > 0 ? 2 : 1, '0')}:${String(secs).padStart(2, '0')}`;
  return hours > 0 ? `${hours}:${mmss}` : mmss;
}

function panel(g, area, heading, top, bottom, gridStep, unit, duration) {
  g.fillStyle = colours.title;
  g.font = 'bold 14px system-ui, sans-serif';
  g.textBaseline = 'middle';
  g.textAlign = 'left';
  g.fillText(heading, area.x, area.y + 10);
  const plot = { x: area.x + 52, y: area.y + 22, w: area.w - 52, h: area.h - 22 - 22 };
  g.fillStyle = colours.panel;
  g.fillRect(plot.x, plot.y, plot.w, plot.h);
  g.font = '11px system-ui, sans-serif';
  g.textAlign = 'right';
  for (let value = top; value >= bottom - 0.01; value -= gridStep) {
    const y = Math.round(plot.y + ((top - value) / (top - bottom)) * plot.h) + 0.5;
    g.strokeStyle = colours.grid;
    g.beginPath(); g.moveTo(plot.x, y); g.lineTo(plot.x + plot.w, y); g.stroke();
    g.fillStyle = colours.axisText;
    g.fillText(`${value}${unit}`, plot.x - 6, y);
  }
  const step = timeStep(g, duration, plot.w);
  g.textAlign = 'center';
  g.textBaseline = 'top';
  const labels = [];
  for (let i = 0, t = 0; t <= duration + 1e-9; t = ++i * step) {
    const x = Math.round(plot.x + (t / Math.max(duration, 1e-9)) * plot.w) + 0.5;
    g.strokeStyle = colours.grid;
    g.beginPath(); g.moveTo(x, plot.y); g.lineTo(x, plot.y + plot.h); g.stroke();
    // A label at the right edge is kept whole inside the picture; one it would then run into is left out.
    const label = formatTime(t, step);
    const width = g.measureText(label).width;
    const centre = Math.min(x, area.x + area.w - width / 2);
    const previous = labels[labels.length - 1];
    if (previous && centre - width / 2 < previous.x + previous.w + labelGap) {
      if (t + step <= duration + 1e-9) continue;
      labels.pop();
    }
    labels.push({ x: centre - width / 2, w: width, text: label });
  }
  g.fillStyle = colours.axisText;
  for (const { x, w, text } of labels) g.fillText(text, x + w / 2, plot.y + plot.h + 5);
  plot.labels = labels;
  return plot;
}

function curve(g, plot, values, toY, colour, filled) {
  const n = values.length;
  const xOf = (i) => plot.x + ((i + 0.5) / n) * plot.w;
  g.beginPath();
  g.moveTo(xOf(0), filled ? plot.y : toY(values[0]));
  for (let i = 0; i < n; ++i) g.lineTo(xOf(i), toY(values[i]));
  if (filled) {
    g.lineTo(xOf(n - 1), plot.y);
    g.closePath();
    g.fillStyle = colour;
    g.fill();
  } else {
    g.strokeStyle = colour;
    g.lineWidth = 1.5;
    g.stroke();
    g.lineWidth = 1;
  }
}

// In the heading's row, right-aligned: above the data, never over it.
function legend(g, plot, entries) {
  g.font = '11px system-ui, sans-serif';
  g.textAlign = 'left';
  g.textBaseline = 'middle';
  const y = plot.y - 12, right = plot.x + plot.w;
  let x = right;
  for (const [name, colour] of [...entries].reverse()) {
    x -= g.measureText(name).width;
    g.fillStyle = colours.axisText;
    g.fillText(name, x, y);
    x -= 22;
    g.fillStyle = colour;
    g.fillRect(x, y - 2, 18, 4);
    x -= 14;
  }
  // Where it was drawn.
  return { x: x + 14, y: y - 7, w: right - x - 14, h: 14 };
}

// Drawn at the canvas's size on the page, in CSS pixels at the screen's density, so the text
// keeps its size on a phone.
export function drawPlot(canvas, trace, sampleRate) {
  const width = Math.max(200, canvas.clientWidth), height = Math.max(160, canvas.clientHeight);
  const density = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * density);
  canvas.height = Math.round(height * density);
  const g = canvas.getContext('2d');
  g.setTransform(density, 0, 0, density, 0, 0);
  g.fillStyle = colours.background;
  g.fillRect(0, 0, width, height);
  const duration = trace.frames / sampleRate;
  const half = Math.floor((height - 16) / 2);

  const db = (x) => Math.max(floorDb, x > 0 ? 20 * Math.log10(x) : floorDb);
  const levels = panel(g, { x: 8, y: 8, w: width - 16, h: half }, 'Level (peak)', 0, floorDb, 12, ' dB', duration);
  const levelY = (v) => levels.y + (-db(v) / -floorDb) * levels.h;
  curve(g, levels, trace.inputPeak, levelY, colours.input, false);
  curve(g, levels, trace.outputPeak, levelY, colours.output, false);
  const levelsLegend = legend(g, levels, [['Input', colours.input], ['Output', colours.output]]);

  const deepest = Math.max(6, ...trace.compressor, ...trace.limiter);
  const range = Math.ceil(deepest / 6) * 6;
  const reduction = panel(g, { x: 8, y: 8 + half + 8, w: width - 16, h: half }, 'Gain reduction', 0, -range, range / 3, ' dB', duration);
  const reductionY = (v) => reduction.y + (v / range) * reduction.h;
  curve(g, reduction, trace.compressor, reductionY, colours.compressorFill, true);
  curve(g, reduction, trace.limiter, reductionY, colours.limiter, false);
  const reductionLegend = legend(g, reduction, [['Compressor', colours.compressor], ['Limiter', colours.limiter]]);
  // Where each part went, in CSS pixels.
  return { panels: [{ plot: levels, legend: levelsLegend }, { plot: reduction, legend: reductionLegend }] };
}
