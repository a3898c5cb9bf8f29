// The alert sounds, synthesised with the web audio interface.

// Handler of "audio-alert"; also played by the settings dialog's Test Sound.
export function playAlertSound() {
  // Not built yet: playing the chosen sound (only while audioEnabled).
}

export function testSound() {
  // Not built yet: the settings dialog's Test Sound.
}
