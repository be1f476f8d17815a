// The plug-in's editor on the page: three knobs on the artwork at the editor's positions, each with
// a read-out above it that takes typed values, as the plug-in's do. The page shows the read-outs
// all the time (a phone has no hover), and the knobs, their ranges and every rule for their text
// come from the engine module: the plug-in's own code.

const readoutHeight = 20, readoutGap = 10;
// JUCE's rotary defaults: 7 o'clock to 5 o'clock, clockwise from 12 o'clock; a vertical drag of
// 250 pixels crosses the whole range.
const startAngle = Math.PI * 1.2, endAngle = Math.PI * 2.8, dragPixels = 250;
// The Threshold knob is drawn with the large knob's look, the others with the small one's.
const largeKnob = 100;

// An arrow key's move: about a hundredth of the range, rounded up to 1, 2 or 5 of a power of ten
// (0.5 dB, 1 %), which the knob visibly turns by; with Shift, the parameter's own step (0.01).
function arrowStep(p) {
  const wanted = (p.max - p.min) / 100;
  const decade = 10 ** Math.floor(Math.log10(wanted));
  const nice = [1, 2, 5, 10].map((m) => m * decade).find((v) => v >= wanted * (1 - 1e-9));
  return Math.max(p.step, Math.round(nice / p.step) * p.step);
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

  // As source/editor/KnobLookAndFeels.cpp: a black face, a white thumb on the (invisible) arc, a white rim.
  const face = { x: 1, y: 1, w: width - 2, h: height - 2 };
  g.fillStyle = '#000';
  g.beginPath();
  g.ellipse(face.x + face.w / 2, face.y + face.h / 2, face.w / 2, face.h / 2, 0, 0, 2 * Math.PI);
  g.fill();

  const large = width >= largeKnob;
  const inner = Math.min(width, height) - 20;
  const radius = inner / 2.2;
  const lineWidth = Math.min(radius * 0.5, 8);
  const arcRadius = radius - (large ? 0.5 : 0.3) * lineWidth;
  const thumbDiameter = lineWidth * (large ? 2.2 : 1.4);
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

// Builds the knobs in `container` for `parameters` (tessel-engine.js's parametersOf), with the
// module's `rules` (parameterRulesOf). `apply(id, value)` sets a parameter to a value it can hold
// and returns the value it then holds; the knobs show that value.
export function buildEditor(container, parameters, rules, apply) {
  const knobs = {};

  for (const p of parameters) {
    const [x, y, width, height] = p.bounds;
    const text = (value) => rules.readoutText(p.index, value);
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

    container.append(canvas, readout);

    const knob = { p, canvas, readout, value: p.defaultValue, hovered: false, dragging: false };
    knobs[p.id] = knob;

    const refresh = () => {
      if (document.activeElement !== readout) readout.value = text(knob.value);
      // Brighter while hovered, dragged or edited, or while the knob has the keyboard.
      const active = knob.hovered || knob.dragging || document.activeElement === readout || document.activeElement === canvas;
      readout.classList.toggle('active', active);
      // The value as the read-out shows it, not the float's long decimal expansion.
      canvas.setAttribute('aria-valuenow', String(Number(knob.value.toFixed(2))));
      canvas.setAttribute('aria-valuetext', text(knob.value));
      drawKnob(canvas, p, knob.value);
    };
    knob.refresh = refresh;
    knob.set = (value) => {
      knob.value = apply(p.id, rules.heldFromKnob(p.index, value, knob.value));
      refresh();
    };
    knob.type = (typed) => {
      knob.value = apply(p.id, rules.heldAfterTyping(p.index, typed, knob.value));
      refresh();
    };

    for (const element of [canvas, readout]) {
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
    const step = arrowStep(p);
    canvas.addEventListener('keydown', (e) => {
      const arrow = e.shiftKey ? p.step : step, big = (p.max - p.min) / 20;
      const moves = { ArrowUp: arrow, ArrowRight: arrow, ArrowDown: -arrow, ArrowLeft: -arrow, PageUp: big, PageDown: -big };
      if (e.key in moves) { e.preventDefault(); knob.set(knob.value + moves[e.key]); }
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

    // The read-out then shows what the parameter holds.
    const commit = () => {
      knob.type(readout.value);
      readout.value = text(knob.value);
    };
    readout.addEventListener('focus', () => { readout.select(); refresh(); });
    // Enter and Escape hand the keyboard back to the knob, where the arrows go on from the value.
    readout.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { commit(); canvas.focus(); }
      else if (e.key === 'Escape') { readout.value = text(knob.value); canvas.focus(); }
    });
    readout.addEventListener('blur', () => { commit(); refresh(); });

    knob.value = p.defaultValue;
    refresh();
  }

  return knobs;
}
