// A page that works the bridge without a user: it edits band1.freq once it
// is greeted, tries to leave for another scheme (which must be refused), and
// answers every band1.gain change with output.gain at half that value.
"use strict";

window.tevloHost.onMessage(function () { throw new Error("a throwing handler must not stop the next"); });
window.tevloHost.onMessage(function (message) {
  if (message.type === "tevlo.hello") {
    window.location.href = "file:///etc/hostname";
    setTimeout(function () {
      var host = window.tevloHost;
      host.postMessage({ type: "tevlo.beginEdit", path: "band1.freq" });
      host.postMessage({ type: "tevlo.setParam", path: "band1.freq", value: 1000 });
      host.postMessage({ type: "tevlo.endEdit", path: "band1.freq" });
    }, 300);
  } else if (message.type === "tevlo.paramChanged" && message.path === "band1.gain") {
    window.tevloHost.postMessage({ type: "tevlo.setParam", path: "output.gain", value: message.value / 2 });
  }
});
window.tevloHost.postMessage({ type: "tevlo.ready" });
