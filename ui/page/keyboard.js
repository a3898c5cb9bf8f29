// The keyboard shortcuts, the resizing of the bottom panes and the start-up
// tip.

export function setupKeyboardShortcuts() {
  // Not built yet: the keyboard shortcuts.
}

export function setupResizeHandles() {
  // Not built yet: the two resize handles and the saved pane sizes.
}

export function showStartupTip() {
  // Not built yet: the start-up tip.
}
