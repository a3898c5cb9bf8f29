// The back-end boundary: the shell's host object, whose two members are taken
// once when the page loads. Commands go through invoke (name, argument
// object), events come through listen (name, handler); the page reaches the
// back end in no other way.

const hostCore = window.__HOST__.core;
const hostEvent = window.__HOST__.event;

export const invoke = hostCore.invoke.bind(hostCore);
export const listen = hostEvent.listen.bind(hostEvent);
