// Loaded into a copy of the product page by the editor window tests, before
// the page's own scripts: counts the response canvas's redraws and answers
// the test's questions about the page through the bridge.
"use strict";

(function () {
  var host = window.tevloHost;
  var draws = 0;
  var clearRect = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function () {
    if (this.canvas && this.canvas.id === "response") { draws += 1; }
    return clearRect.apply(this, arguments);
  };

  function rectOf(element) {
    var r = element.getBoundingClientRect();
    var x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
    var hit = document.elementFromPoint(x, y);
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom,
      reachable: hit === element || (hit !== null && element.contains(hit)) };
  }

  // Every band's switch, type list and sliders, with whether a pointer at
  // the control's centre reaches it.
  function layout() {
    var controls = [];
    Array.prototype.forEach.call(document.querySelectorAll(".band"), function (band) {
      var inputs = band.querySelectorAll("input, select");
      Array.prototype.forEach.call(inputs, function (input, i) {
        var c = rectOf(input);
        c.band = band.id;
        c.index = i;
        c.kind = input.tagName.toLowerCase() + (input.type ? ":" + input.type : "");
        controls.push(c);
      });
    });
    var canvas = document.getElementById("response");
    return { type: "probe.layout", width: window.innerWidth, height: window.innerHeight,
      controls: controls,
      canvas: { cssWidth: canvas.clientWidth, cssHeight: canvas.clientHeight,
        width: canvas.width, height: canvas.height, ratio: window.devicePixelRatio } };
  }

  function selectedPreset() {
    var select = document.getElementById("preset");
    return { type: "probe.preset", value: select.value,
      text: select.selectedIndex >= 0 ? select.options[select.selectedIndex].text : "" };
  }

  host.onMessage(function (message) {
    if (message.type === "probe.layout") {
      host.postMessage(layout());
    } else if (message.type === "probe.draws") {
      host.postMessage({ type: "probe.draws", draws: draws });
    } else if (message.type === "probe.preset") {
      host.postMessage(selectedPreset());
    }
  });
})();
