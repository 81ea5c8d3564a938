// Binds one range input and its value text to the slider state of the relay with the same name.
import { getSliderState } from "juce-framework-frontend-mirror";

// A drag that began on the slider ends wherever the pointer is released, or when it is taken away.
const gestureEndEvents = ["mouseup", "touchend", "touchcancel", "pointerup", "pointercancel", "blur"];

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

  let dragging = false;
  const dragStarted = () => {
    if (dragging) return;
    dragging = true;
    state.sliderDragStarted();
  };
  const dragEnded = () => {
    if (!dragging) return;
    dragging = false;
    state.sliderDragEnded();
  };

  slider.addEventListener("mousedown", dragStarted);
  slider.addEventListener("touchstart", dragStarted, { passive: true });
  slider.addEventListener("mouseup", dragEnded);
  slider.addEventListener("touchend", dragEnded);
  for (const type of gestureEndEvents) window.addEventListener(type, dragEnded);

  slider.addEventListener("input", () => {
    const position = parseFloat(slider.value);
    // A change without a drag (the keyboard) is a gesture of its own.
    const ownGesture = !dragging;
    if (ownGesture) dragStarted();
    state.setNormalisedValue(position);
    slider.style.setProperty("--fill", percent(position));
    valueText.textContent = state.getScaledValue().toFixed(3);
    if (ownGesture) dragEnded();
  });
}
