// The editor page: six bands, the output gain and the factory presets, kept in
// step with the plug-in through window.tevloHost. Values travel as plain
// values named by parameter paths.
"use strict";

(function () {
  var host = window.tevloHost;
  var BAND_NAMES = ["Low Cut", "Low Shelf", "Low Mid", "High Mid", "High Shelf", "High Cut"];
  var BAND_COLOURS = ["#ff7a59", "#ffc94f", "#7ddc6f", "#4fd6c8", "#4fb3ff", "#b58cff"];
  var TYPES = ["Peak", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch"];
  var FREQ_MIN = 20, FREQ_MAX = 20000, Q_MIN = 0.025, Q_MAX = 40;

  var values = {};      // path -> plain value
  var presets = [];     // [{id, values: {path: plain}}] of the hello
  var controls = {};    // path -> {input, show(value), toSlider(value)}
  var editing = {};     // path -> true while a drag is open

  function $(id) { return document.getElementById(id); }
  function post(message) { if (host) { host.postMessage(message); } }
  function finite(v) { return typeof v === "number" && isFinite(v); }

  // Logarithmic sliders of 0..1000 for frequency and Q.
  function logToSlider(v, lo, hi) { return 1000 * Math.log(v / lo) / Math.log(hi / lo); }
  function sliderToLog(x, lo, hi) { return lo * Math.pow(hi / lo, x / 1000); }

  function formatFreq(f) { return f >= 1000 ? (f / 1000).toFixed(2) + " kHz" : f.toFixed(0) + " Hz"; }
  function formatDb(g) { return (g > 0 ? "+" : "") + g.toFixed(1) + " dB"; }

  function beginEdit(path) {
    if (!editing[path]) { editing[path] = true; post({ type: "tevlo.beginEdit", path: path }); }
  }
  function endEdit(path) {
    if (editing[path]) { delete editing[path]; post({ type: "tevlo.endEdit", path: path }); }
  }
  function setParam(path, value) {
    values[path] = value;
    post({ type: "tevlo.setParam", path: path, value: value });
    refresh(path);
  }

  // A slider: a drag is one edit from the first move to the release.
  function bindSlider(path, input, fromSlider, toSlider, show) {
    controls[path] = { input: input, show: show, toSlider: toSlider };
    input.addEventListener("input", function () {
      beginEdit(path);
      setParam(path, fromSlider(Number(input.value)));
    });
    input.addEventListener("change", function () { endEdit(path); });
    input.addEventListener("pointerup", function () { endEdit(path); });
  }

  // A switch or a list: one whole edit per change.
  function bindDiscrete(path, input, read, write, show) {
    controls[path] = { input: input, show: show, toSlider: write };
    input.addEventListener("change", function () {
      beginEdit(path);
      setParam(path, read());
      endEdit(path);
    });
  }

  function element(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined) { e.textContent = text; }
    return e;
  }

  function labelled(name, input) {
    var label = element("label");
    var head = element("span");
    var value = element("span", { "class": "value" });
    head.appendChild(document.createTextNode(name));
    head.appendChild(value);
    label.appendChild(head);
    label.appendChild(input);
    return { label: label, value: value };
  }

  function buildBand(index) {
    var n = index + 1, prefix = "band" + n + ".";
    var panel = element("section", { "class": "band", id: "band" + n });
    var title = element("h2");
    var dot = element("span", { "class": "dot" });
    dot.style.background = BAND_COLOURS[index];
    var name = element("span", { "class": "name" }, BAND_NAMES[index]);
    var enabled = element("input", { type: "checkbox", title: "On" });
    title.appendChild(dot); title.appendChild(name); title.appendChild(enabled);
    panel.appendChild(title);

    var type = element("select");
    TYPES.forEach(function (t, i) { type.appendChild(element("option", { value: String(i) }, t)); });
    panel.appendChild(type);

    var freq = labelled("Freq", element("input", { type: "range", min: "0", max: "1000", step: "1" }));
    var q = labelled("Q", element("input", { type: "range", min: "0", max: "1000", step: "1" }));
    var gain = labelled("Gain", element("input", { type: "range", min: "-30", max: "30", step: "0.1" }));
    [freq, q, gain].forEach(function (c) { panel.appendChild(c.label); });

    bindDiscrete(prefix + "enabled", enabled, function () { return enabled.checked ? 1 : 0; },
      function (v) { enabled.checked = v >= 0.5; panel.classList.toggle("off", v < 0.5); return null; },
      function () {});
    bindDiscrete(prefix + "type", type, function () { return Number(type.value); },
      function (v) { type.value = String(Math.round(v)); return null; }, function () {});
    bindSlider(prefix + "freq", freq.label.querySelector("input"),
      function (x) { return sliderToLog(x, FREQ_MIN, FREQ_MAX); },
      function (v) { return logToSlider(v, FREQ_MIN, FREQ_MAX); },
      function (v) { freq.value.textContent = formatFreq(v); });
    bindSlider(prefix + "q", q.label.querySelector("input"),
      function (x) { return sliderToLog(x, Q_MIN, Q_MAX); },
      function (v) { return logToSlider(v, Q_MIN, Q_MAX); },
      function (v) { q.value.textContent = v.toFixed(2); });
    bindSlider(prefix + "gain", gain.label.querySelector("input"),
      function (x) { return x; }, function (v) { return v; },
      function (v) { gain.value.textContent = formatDb(v); });
    return panel;
  }

  // Shows a value in its control; a control being dragged keeps the pointer's.
  function refresh(path) {
    var c = controls[path], v = values[path];
    if (!c || !finite(v)) { return; }
    var slider = c.toSlider(v);
    if (slider !== null && !editing[path]) { c.input.value = String(slider); }
    c.show(v);
    scheduleDraw();
  }

  // One frame for whatever changed since the last: the curve and the preset
  // the values now match.
  var drawPending = false;
  function scheduleDraw() {
    if (drawPending) { return; }
    drawPending = true;
    window.requestAnimationFrame(function () { drawPending = false; showPreset(); draw(); });
  }

  // The canvas's bitmap follows its size on screen in device pixels, so the
  // curve and its labels stay sharp at every view size.
  function fitCanvas() {
    var canvas = $("response"), ratio = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    var h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      scheduleDraw();
    }
  }

  function draw() {
    var canvas = $("response"), ctx = canvas.getContext("2d"), ratio = window.devicePixelRatio || 1;
    var w = canvas.width / ratio, h = canvas.height / ratio, range = 30;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.strokeStyle = "#323844"; ctx.lineWidth = 1; ctx.fillStyle = "#8a93a3"; ctx.font = "10px sans-serif";
    [50, 100, 200, 500, 1000, 2000, 5000, 10000].forEach(function (f) {
      var x = w * Math.log(f / FREQ_MIN) / Math.log(FREQ_MAX / FREQ_MIN);
      ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, h); ctx.stroke();
      ctx.fillText(f >= 1000 ? f / 1000 + "k" : String(f), x + 2, h - 3);
    });
    [-24, -12, 0, 12, 24].forEach(function (db) {
      var y = h / 2 - db * h / (2 * range);
      ctx.beginPath(); ctx.moveTo(0, y); ctx.lineTo(w, y); ctx.stroke();
      ctx.fillText((db > 0 ? "+" : "") + db, 2, y - 2);
    });
    var bands = [];
    for (var b = 1; b <= 6; b += 1) {
      var p = "band" + b + ".";
      if (!finite(values[p + "freq"])) { return; }
      bands.push({ enabled: values[p + "enabled"], type: values[p + "type"], freq: values[p + "freq"],
        q: values[p + "q"], gain: values[p + "gain"] });
    }
    var freqs = [], step = 2;
    for (var x = 0; x <= w; x += step) { freqs.push(FREQ_MIN * Math.pow(FREQ_MAX / FREQ_MIN, x / w)); }
    var curve = TevloResponse.curve(bands, values["output.gain"] || 0, freqs);
    ctx.strokeStyle = "#4fb3ff"; ctx.lineWidth = 2; ctx.beginPath();
    curve.forEach(function (db, i) {
      var y = Math.max(0, Math.min(h, h / 2 - db * h / (2 * range)));
      if (i === 0) { ctx.moveTo(i * step, y); } else { ctx.lineTo(i * step, y); }
    });
    ctx.stroke();
  }

  function same(a, b) { return Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(a), Math.abs(b)); }

  // The list names the factory preset whose every value the plug-in now
  // holds, whichever way they came (a host's program change, a restored
  // state, the list itself); after an edit away from it, none.
  function matchingPreset() {
    for (var i = 0; i < presets.length; i += 1) {
      var preset = presets[i], paths = Object.keys(preset.values), all = paths.length > 0;
      for (var j = 0; all && j < paths.length; j += 1) {
        all = finite(values[paths[j]]) && same(values[paths[j]], preset.values[paths[j]]);
      }
      if (all) { return preset.id; }
    }
    return "";
  }
  function showPreset() {
    var select = $("preset"), id = matchingPreset();
    if (select.value !== id) { select.value = id; }
  }

  function adoptHello(message) {
    var plugin = message.plugin || {};
    if (typeof plugin.name === "string") { $("title").textContent = plugin.name; }
    (Array.isArray(message.params) ? message.params : []).forEach(function (p) {
      if (p && typeof p.path === "string" && finite(p.value)) { values[p.path] = p.value; }
    });
    var select = $("preset");
    while (select.options.length > 1) { select.remove(1); }
    presets = [];
    (Array.isArray(message.factoryPresets) ? message.factoryPresets : []).forEach(function (preset) {
      if (preset && typeof preset.id === "string" && typeof preset.name === "string") {
        select.appendChild(element("option", { value: preset.id }, preset.name));
        var known = {};
        Object.keys(preset.values || {}).forEach(function (path) {
          if (finite(preset.values[path])) { known[path] = preset.values[path]; }
        });
        presets.push({ id: preset.id, values: known });
      }
    });
    Object.keys(controls).forEach(refresh);
    var version = typeof plugin.version === "string" ? " " + plugin.version : "";
    $("status").textContent = "Connected" + version;
  }

  function onMessage(message) {
    if (!message || typeof message.type !== "string") { return; }
    if (message.type === "tevlo.hello") {
      adoptHello(message);
    } else if (message.type === "tevlo.paramChanged" && typeof message.path === "string" && finite(message.value)) {
      // A host that plays back a stopped automation lane sends the same value
      // many times a second: the page already shows it.
      if (values[message.path] === message.value) { return; }
      values[message.path] = message.value;
      refresh(message.path);
    }
  }

  function start() {
    var bands = $("bands");
    for (var i = 0; i < 6; i += 1) { bands.appendChild(buildBand(i)); }
    var output = $("output");
    bindSlider("output.gain", output, function (x) { return x; }, function (v) { return v; },
      function (v) { $("output-value").textContent = formatDb(v); });
    $("preset").addEventListener("change", function (event) {
      if (event.target.value) { post({ type: "tevlo.loadFactoryPreset", id: event.target.value }); }
    });
    fitCanvas();
    if (window.ResizeObserver) {
      new ResizeObserver(fitCanvas).observe($("response"));
    } else {
      window.addEventListener("resize", fitCanvas);
    }
    if (!host) { $("status").textContent = "No plug-in bridge"; return; }
    host.onMessage(onMessage);
    post({ type: "tevlo.ready" });
  }

  start();
})();
