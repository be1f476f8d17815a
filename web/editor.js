// The plug-in's editor on the page: three knobs on the artwork at the editor's positions, each with
// a read-out above it that shows on hover and takes typed values, as the plug-in's do.

// As source/core/ParameterTable.h and the editor's knob table (source/PluginEditor.cpp).
export const parameters = [
  { id: 'threshold', name: 'Threshold', min: -36, max: 0, step: 0.01, defaultValue: 0, unit: ' dB', bounds: [181, 408, 138, 138], large: true },
  { id: 'gain', name: 'Gain', min: -36, max: 0, step: 0.01, defaultValue: 0, unit: ' dB', bounds: [70, 483, 63, 63], large: false },
  { id: 'air', name: 'Air', min: 0, max: 100, step: 0.01, defaultValue: 0, unit: ' %', bounds: [367, 483, 63, 63], large: false },
];

const readoutHeight = 20, readoutGap = 10;
// JUCE's rotary defaults: 7 o'clock to 5 o'clock, clockwise from 12 o'clock; a vertical drag of
// 250 pixels crosses the whole range.
const startAngle = Math.PI * 1.2, endAngle = Math.PI * 2.8, dragPixels = 250;

// Two decimals as printf writes them: exact decimal value, ties to even.
function twoDecimals(x) {
  const exact = Math.abs(x).toFixed(100);
  const [whole, decimals] = exact.split('.');
  let hundredths = BigInt(whole + decimals.slice(0, 2));
  const rest = decimals.slice(2).replace(/0+$/, '');
  if (rest > '5' || (rest === '5' && hundredths % 2n === 1n)) hundredths += 1n;
  const digits = hundredths.toString().padStart(3, '0');
  const text = `${digits.slice(0, -2)}.${digits.slice(-2)}`;
  return x < 0 && text !== '0.00' ? `-${text}` : text;
}

// The read-out text (source/ParameterText.h's readoutText): two decimals and the unit, "0.00" for
// anything that rounds to zero.
export function readoutText(value, unit) {
  const v = Math.fround(value);
  const hundredths = Math.fround(100 * v);
  if (hundredths > -0.5 && hundredths < 0.5) return `0.00${unit}`;
  return twoDecimals(v) + unit;
}

// Typed text as the editor reads it (source/ReadoutText.cpp): units dropped, the leading number
// read (none reads as 0), NaN refused (null).
export function parseTyped(typed) {
  const text = typed.split(' dB').join('').split(' %').join('');
  // A sign of its own, then the standard library's reading, which takes a minus of its own too.
  const m = /^[ \t\n\v\f\r]*([+-]?)(-?)(?:(inf(?:inity)?|nan(?:\([0-9A-Za-z_]*\))?)|((?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))/i.exec(text);
  if (m === null) return 0;
  const negative = (m[1] === '-') !== (m[2] === '-');
  let value;
  if (m[3] !== undefined) value = /^n/i.test(m[3]) ? NaN : Infinity;
  else {
    value = Number(m[4]);
    // Too large for a double reads as the largest double (a number someone wrote).
    if (value === Infinity) value = Number.MAX_VALUE;
  }
  if (Number.isNaN(value)) return null;
  return negative ? -value : value;
}

// A slider's snapping to its interval, in double, as JUCE's range does it.
function snapToStep(p, value) {
  const snapped = p.min + p.step * Math.floor((value - p.min) / p.step + 0.5);
  return Math.min(p.max, Math.max(p.min, snapped));
}

function drawKnob(canvas, p, value) {
  const [, , width, height] = p.bounds;
  const scale = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(width * scale)) {
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
  }
  const g = canvas.getContext('2d');
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.clearRect(0, 0, width, height);

  // As source/KnobLookAndFeels.cpp: a black face, a white thumb on the (invisible) arc, a white rim.
  const face = { x: 1, y: 1, w: width - 2, h: height - 2 };
  g.fillStyle = '#000';
  g.beginPath();
  g.ellipse(face.x + face.w / 2, face.y + face.h / 2, face.w / 2, face.h / 2, 0, 0, 2 * Math.PI);
  g.fill();

  const inner = Math.min(width, height) - 20;
  const radius = inner / 2.2;
  const lineWidth = Math.min(radius * 0.5, 8);
  const arcRadius = radius - (p.large ? 0.5 : 0.3) * lineWidth;
  const thumbDiameter = lineWidth * (p.large ? 2.2 : 1.4);
  const position = (value - p.min) / (p.max - p.min);
  const angle = startAngle + position * (endAngle - startAngle) - Math.PI / 2;
  g.fillStyle = '#fff';
  g.beginPath();
  g.arc(width / 2 + arcRadius * Math.cos(angle), height / 2 + arcRadius * Math.sin(angle), thumbDiameter / 2, 0, 2 * Math.PI);
  g.fill();

  g.strokeStyle = '#fff';
  g.lineWidth = 1;
  g.beginPath();
  g.ellipse(face.x + face.w / 2, face.y + face.h / 2, face.w / 2 - 0.5, face.h / 2 - 0.5, 0, 0, 2 * Math.PI);
  g.stroke();
}

// Builds the knobs in `container`. `apply(id, value)` sets a parameter and returns the value it
// then holds; the knobs show that value.
export function buildEditor(container, apply) {
  const knobs = {};

  for (const p of parameters) {
    const [x, y, width, height] = p.bounds;
    const canvas = document.createElement('canvas');
    canvas.className = 'knob';
    canvas.id = `${p.id}-knob`;
    canvas.tabIndex = 0;
    canvas.setAttribute('role', 'slider');
    canvas.setAttribute('aria-label', p.name);
    canvas.setAttribute('aria-valuemin', p.min);
    canvas.setAttribute('aria-valuemax', p.max);
    Object.assign(canvas.style, { left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px` });

    const readout = document.createElement('input');
    readout.className = 'readout';
    readout.id = `${p.id}-readout`;
    readout.type = 'text';
    readout.setAttribute('aria-label', `${p.name} value`);
    readout.spellcheck = false;
    const readoutTop = y - readoutGap - readoutHeight;
    Object.assign(readout.style, { left: `${x}px`, top: `${readoutTop}px`, width: `${width}px` });

    // The plug-in's hover area: the read-out's place, where the pointer shows it.
    const hoverArea = document.createElement('div');
    hoverArea.className = 'hover-area';
    Object.assign(hoverArea.style, { left: `${x}px`, top: `${readoutTop}px`, width: `${width}px`, height: `${readoutHeight}px` });

    container.append(hoverArea, canvas, readout);

    const knob = { p, canvas, readout, value: p.defaultValue, hovered: false, dragging: false };
    knobs[p.id] = knob;

    const refresh = () => {
      if (document.activeElement !== readout) readout.value = readoutText(knob.value, p.unit);
      // Shown on hover and while dragged, as the plug-in's; and while the knob or its read-out has
      // the keyboard, so keyboard users see the value they move.
      const shown = knob.hovered || knob.dragging || document.activeElement === readout || document.activeElement === canvas;
      readout.classList.toggle('shown', shown);
      // The value as the read-out shows it, not the float's long decimal expansion.
      canvas.setAttribute('aria-valuenow', String(Number(knob.value.toFixed(2))));
      canvas.setAttribute('aria-valuetext', readoutText(knob.value, p.unit));
      drawKnob(canvas, p, knob.value);
    };
    knob.refresh = refresh;
    knob.set = (value) => {
      knob.value = apply(p.id, snapToStep(p, value));
      refresh();
    };

    for (const element of [canvas, hoverArea, readout]) {
      element.addEventListener('pointerenter', () => { knob.hovered = true; refresh(); });
      element.addEventListener('pointerleave', () => { knob.hovered = false; refresh(); });
    }

    let dragStart = null;
    canvas.addEventListener('pointerdown', (e) => {
      canvas.setPointerCapture(e.pointerId);
      dragStart = { y: e.clientY, value: knob.value };
      knob.dragging = true;
      refresh();
    });
    canvas.addEventListener('pointermove', (e) => {
      if (dragStart === null) return;
      knob.set(dragStart.value + ((dragStart.y - e.clientY) / dragPixels) * (p.max - p.min));
    });
    const endDrag = () => { dragStart = null; knob.dragging = false; refresh(); };
    canvas.addEventListener('pointerup', endDrag);
    canvas.addEventListener('pointercancel', endDrag);
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      knob.set(knob.value - Math.sign(e.deltaY) * (p.max - p.min) / 100);
    }, { passive: false });
    canvas.addEventListener('keydown', (e) => {
      const big = (p.max - p.min) / 20;
      const moves = { ArrowUp: p.step, ArrowRight: p.step, ArrowDown: -p.step, ArrowLeft: -p.step, PageUp: big, PageDown: -big };
      if (e.key in moves) { e.preventDefault(); knob.set(knob.value + moves[e.key] * (e.shiftKey ? 10 : 1)); }
      else if (e.key === 'Home') knob.set(p.min);
      else if (e.key === 'End') knob.set(p.max);
      // Enter opens the read-out for typing; a digit, sign or point starts a typed value there.
      else if (e.key === 'Enter') { e.preventDefault(); readout.focus(); }
      else if (/^[0-9.+-]$/.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        readout.focus();
        readout.value = e.key;
      }
    });
    canvas.addEventListener('focus', refresh);
    // Focus passing from the knob to its read-out must not hide the read-out on the way.
    canvas.addEventListener('blur', (e) => { if (e.relatedTarget !== readout) refresh(); });

    // Typed values: out of range is limited, not a number changes nothing; the read-out then
    // shows what the parameter holds.
    const commit = () => {
      const typed = parseTyped(readout.value);
      if (typed !== null && Number.isFinite(typed)) knob.set(Math.min(p.max, Math.max(p.min, typed)));
      readout.value = readoutText(knob.value, p.unit);
    };
    readout.addEventListener('focus', () => { readout.select(); refresh(); });
    readout.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { commit(); readout.blur(); }
      else if (e.key === 'Escape') { readout.value = readoutText(knob.value, p.unit); readout.blur(); }
    });
    readout.addEventListener('blur', () => { commit(); refresh(); });

    knob.set(p.defaultValue);
  }

  return knobs;
}
