// Small helpers for the page's own markup. Texts always go in as text nodes,
// never as markup.

export const $ = (id) => document.getElementById(id);

// An element with an optional class and an optional text.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

// The small connection badge of a bottom pane.
export function setPaneStatus(element, connected) {
  element.textContent = connected ? 'Connected' : 'Disconnected';
  element.className = connected ? 'status connected small' : 'status disconnected small';
}
