// The page's global object __HOST__, injected by the shell at document start
// into the top frame of the application's own origin (the build embeds this
// file in the program: ui/embed_script.cmake).
//
//   __HOST__.core.invoke(name, args) -> Promise: resolves with the command's
//       JSON answer, rejects with its error text.
//   __HOST__.event.listen(name, handler) -> Promise of an unlisten function;
//       handler receives {event, id, payload}.
//
// Calls go to the script message handler "__host_ipc__" as one string
// "<kind><name>\0<eventName>\0<argsJson>", kind "j" (JSON) or "b" (bytes);
// a name or event name holding a NUL goes as the array
// [name, kind, argsJson, eventName], kind "json" or "bytes". Its reply is
// the JSON text {"ok": value} or {"error": text}, which the shell sends as
// the reply's error message: the message's promise rejects with an error
// whose message is that text (so the shell makes no script value for an
// answer). A rejection without such a text (the view's own) passes as it
// is. Events arrive in batches through __HOST_EVENTS__(text), called by the
// shell with one text as a function argument (never spliced into code):
// name and payload JSON text of each event in turn, in the order they were
// emitted, each field ended by U+001F. Each event goes to its handlers on
// its own, as if it had come alone; a name without handlers is passed over.
// The shell sends the next batch once this call has returned.
(function () {
  "use strict";
  if (window.__HOST__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__host_ipc__;
  var listeners = new Map();
  var nextId = 1;

  var hasOwn = Object.prototype.hasOwnProperty;

  // The shell's reply: the text {"ok": value} or {"error": text}, carried as
  // the message of the rejection.
  function settle(failure) {
    var reply;
    try {
      reply = JSON.parse(failure && typeof failure.message === "string" ? failure.message : "");
    } catch (e) {
      throw failure;
    }
    if (reply !== null && typeof reply === "object") {
      if (hasOwn.call(reply, "error")) throw reply.error;
      if (hasOwn.call(reply, "ok")) return reply.ok;
    }
    throw failure;
  }

  function send(name, kind, payload, eventName) {
    if (!channel) return Promise.reject("the host is not reachable");
    name = String(name);
    eventName = eventName || "";
    // One string "<j|b><name>\0<event>\0<payload>" costs the web processes
    // far less than an array; names holding a NUL go as the array.
    var message = name.indexOf("\0") < 0 && eventName.indexOf("\0") < 0
      ? (kind === "bytes" ? "b" : "j") + name + "\0" + eventName + "\0" + payload
      : [name, kind, payload, eventName];
    return channel.postMessage(message).then(function () {
      throw "the host answered without a reply";
    }, settle);
  }

  function invoke(name, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return send(name, "bytes", "", "");
    var text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return send(name, "json", text, "");
  }

  function unlisten(eventName, id) {
    var set = listeners.get(eventName);
    if (!set || !set.delete(id)) return Promise.resolve();
    if (set.size === 0) listeners.delete(eventName);
    return send("plugin:event|unlisten", "json", JSON.stringify({ event: eventName, eventId: id }), eventName);
  }

  function listen(eventName, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    eventName = String(eventName);
    var id = nextId++;
    var set = listeners.get(eventName);
    if (!set) listeners.set(eventName, (set = new Map()));
    set.set(id, handler);
    return send("plugin:event|listen", "json", JSON.stringify({ event: eventName, handler: id }), eventName)
      .then(function () { return function () { return unlisten(eventName, id); }; },
            function (e) { set.delete(id); throw e; });
  }

  function deliver(eventName, payloadJson) {
    var set = listeners.get(eventName);
    if (!set) return;
    var payload = JSON.parse(payloadJson);
    Array.from(set).forEach(function (entry) {
      try {
        entry[1]({ event: eventName, id: entry[0], payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function deliverBatch(text) {
    var events = String(text).split("\u001f");
    for (var i = 0; i + 1 < events.length; i += 2) {
      try {
        deliver(events[i], events[i + 1]);
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "__HOST_EVENTS__", { value: deliverBatch });
  Object.defineProperty(window, "__HOST__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen })
    }),
    enumerable: true
  });
})();
