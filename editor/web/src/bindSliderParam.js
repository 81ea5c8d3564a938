// Binds one range input and its value text to the slider state of the relay with the same name.
import { getSliderState } from "juce-framework-frontend-mirror";

// A drag is one change gesture in the host's automation, from the press on the slider to the release, wherever
// the pointer is released. Focus plays no part: embedded in a host's window, every press makes focus bounce
// (the window manager focuses the host's window, which hands it back to the page), so a blur can reach the page
// in the middle of a drag while the user still holds the slider.
const releaseEvents = ["mouseup", "pointerup", "pointercancel", "touchend", "touchcancel"];
// A move with no button held means the release happened where the page could not see it.
const moveEvents = ["mousemove", "pointermove"];

const percent = (normalised) => `${normalised * 100}%`;

export function bindSliderParam(name, sliderId, valueId) {
  const slider = document.getElementById(sliderId);
  const valueText = document.getElementById(valueId);
  const state = getSliderState(name);

  state.valueChangedEvent.addListener(() => {
    const normalised = state.getNormalisedValue();
    slider.value = normalised;
    slider.style.setProperty("--fill", percent(normalised));
    valueText.textContent = state.getScaledValue().toFixed(3);
  });

  // pressed: the slider was pressed and no release has been seen; gestureOpen: the host is inside a gesture.
  let pressed = false;
  let gestureOpen = false;
  const beginGesture = () => {
    if (gestureOpen) return;
    gestureOpen = true;
    state.sliderDragStarted();
  };
  const endGesture = () => {
    if (!gestureOpen) return;
    gestureOpen = false;
    state.sliderDragEnded();
  };
  const pressStarted = () => {
    pressed = true;
    beginGesture();
  };
  const released = () => {
    pressed = false;
    endGesture();
  };

  slider.addEventListener("mousedown", pressStarted);
  slider.addEventListener("touchstart", pressStarted, { passive: true });
  slider.addEventListener("mouseup", released);
  slider.addEventListener("touchend", released);
  // Captured on the window, so a release or cancel anywhere is seen before anything in the page can stop it.
  for (const type of releaseEvents) window.addEventListener(type, released, true);
  for (const type of moveEvents)
    window.addEventListener(type, (event) => event.buttons === 0 && pressed && released(), true);
  // The page going ends the drag. A hidden page cannot see the release, so its gesture is closed too; a drag the
  // browser goes on with once the page shows again becomes one new gesture (below), not one per value.
  window.addEventListener("pagehide", released);
  document.addEventListener("visibilitychange", () => document.visibilityState === "hidden" && endGesture());

  slider.addEventListener("input", () => {
    const position = parseFloat(slider.value);
    // A change with the slider held belongs to the drag; one without (the keyboard) is a gesture of its own.
    const ownGesture = !gestureOpen && !pressed;
    beginGesture();
    state.setNormalisedValue(position);
    slider.style.setProperty("--fill", percent(position));
    valueText.textContent = state.getScaledValue().toFixed(3);
    if (ownGesture) endGesture();
  });
}
