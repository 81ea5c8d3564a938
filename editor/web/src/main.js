// The editor page's script: one slider per host parameter, bound to the relay of the same name.
import { bindSliderParam } from "./bindSliderParam.js";

const parameterNames = [
  "Dry",
  "SubMix",
  "Range",
  "Sub-1",
  "Sub-2",
  "Wave",
  "LowPassFilter",
  "HighPassFilter",
  "InstrumentRange",
];

for (const name of parameterNames) bindSliderParam(name, `slider-${name}`, `val-${name}`);
