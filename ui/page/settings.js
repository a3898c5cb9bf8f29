// The settings dialog and the saving of the filter state.

import { $ } from './dom.js';
import { testSound } from './sounds.js';
import { state } from './state.js';

const settingsBtn = $('settings-btn');
const settingsModal = $('settings-modal');
const settingsClose = $('settings-close');
const settingsForm = $('settings-form');
const settingsCancel = $('settings-cancel');
const apikeyToggle = $('apikey-toggle');
const soundVolumeInput = $('sound-volume');
const volumeDisplay = $('volume-display');
const testSoundBtn = $('test-sound-btn');

export function openSettings() {
  // Not built yet: showing the dialog filled from the back end.
}

export function closeSettings() {
  settingsModal.classList.add('hidden');
}

function saveSettings(event) {
  event.preventDefault();
  // Not built yet: saving the dialog's settings.
}

function toggleApiKeyVisibility() {
  // Not built yet: showing and masking the API key.
}

// Called by the filter controls after they changed the page state.
export function saveFilterSettings() {
  // Not built yet: saving the filter state through update_settings.
}

// The new gain applies to the next sound at once, before any save.
function handleSoundVolumeInput() {
  const value = parseInt(soundVolumeInput.value, 10) || 0;
  volumeDisplay.textContent = `${value}%`;
  state.soundVolume = value / 100;
}

// The dialog's controls, wired by the start-up's control step.
export function wireSettingsControls() {
  soundVolumeInput.addEventListener('input', handleSoundVolumeInput);
  testSoundBtn.addEventListener('click', testSound);
  settingsBtn.addEventListener('click', openSettings);
  settingsClose.addEventListener('click', closeSettings);
  settingsCancel.addEventListener('click', closeSettings);
  settingsModal.querySelector('.modal-backdrop').addEventListener('click', closeSettings);
  settingsForm.addEventListener('submit', saveSettings);
  apikeyToggle.addEventListener('click', toggleApiKeyVisibility);
}
