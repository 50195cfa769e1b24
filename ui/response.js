// Magnitude response of the six bands (RBJ cookbook biquads), for drawing only.
"use strict";

var TevloResponse = (function () {
  var SAMPLE_RATE = 48000;

  function coefficients(type, freq, q, gainDb) {
    var w0 = 2 * Math.PI * Math.min(freq, SAMPLE_RATE * 0.49) / SAMPLE_RATE;
    var cosw = Math.cos(w0);
    var alpha = Math.sin(w0) / (2 * q);
    var a = Math.pow(10, gainDb / 40);
    var b0, b1, b2, a0, a1, a2, s;
    switch (type) {
      case 1: // low shelf
      case 2: // high shelf
        s = 2 * Math.sqrt(a) * alpha;
        var sign = type === 1 ? 1 : -1;
        b0 = a * ((a + 1) - sign * (a - 1) * cosw + s);
        b1 = sign * 2 * a * ((a - 1) - sign * (a + 1) * cosw);
        b2 = a * ((a + 1) - sign * (a - 1) * cosw - s);
        a0 = (a + 1) + sign * (a - 1) * cosw + s;
        a1 = -sign * 2 * ((a - 1) + sign * (a + 1) * cosw);
        a2 = (a + 1) + sign * (a - 1) * cosw - s;
        break;
      case 3: // low cut
        b0 = (1 + cosw) / 2; b1 = -(1 + cosw); b2 = b0;
        a0 = 1 + alpha; a1 = -2 * cosw; a2 = 1 - alpha;
        break;
      case 4: // high cut
        b0 = (1 - cosw) / 2; b1 = 1 - cosw; b2 = b0;
        a0 = 1 + alpha; a1 = -2 * cosw; a2 = 1 - alpha;
        break;
      case 5: // notch
        b0 = 1; b1 = -2 * cosw; b2 = 1;
        a0 = 1 + alpha; a1 = -2 * cosw; a2 = 1 - alpha;
        break;
      default: // peak
        b0 = 1 + alpha * a; b1 = -2 * cosw; b2 = 1 - alpha * a;
        a0 = 1 + alpha / a; a1 = -2 * cosw; a2 = 1 - alpha / a;
    }
    return [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0];
  }

  function magnitudeDb(c, freq) {
    var w = 2 * Math.PI * freq / SAMPLE_RATE;
    var cos1 = Math.cos(w), sin1 = Math.sin(w), cos2 = Math.cos(2 * w), sin2 = Math.sin(2 * w);
    var nr = c[0] + c[1] * cos1 + c[2] * cos2, ni = -(c[1] * sin1 + c[2] * sin2);
    var dr = 1 + c[3] * cos1 + c[4] * cos2, di = -(c[3] * sin1 + c[4] * sin2);
    var ratio = (nr * nr + ni * ni) / Math.max(dr * dr + di * di, 1e-30);
    return 10 * Math.log10(Math.max(ratio, 1e-30));
  }

  // bands: [{enabled, type, freq, q, gain}], output in dB; returns dB at freqs.
  function curve(bands, outputDb, freqs) {
    var filters = bands.filter(function (b) { return b.enabled >= 0.5; }).map(function (b) {
      return coefficients(Math.round(b.type), b.freq, b.q, b.gain);
    });
    return freqs.map(function (f) {
      var db = outputDb;
      for (var i = 0; i < filters.length; i += 1) { db += magnitudeDb(filters[i], f); }
      return db;
    });
  }

  return { curve: curve };
})();
