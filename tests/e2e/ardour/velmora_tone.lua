ardour {
	["type"]    = "dsp",
	name        = "Velmora Test Tone",
	category    = "Utility",
	license     = "MIT",
	author      = "Velmora",
	description = [[A steady bass tone (fundamental and a little second harmonic) replacing the track's input]]
}

-- Frequency and level are fixed so that the exported file can be checked against them.
local frequency = 110
local level = 0.4
local secondHarmonic = 0.1

function dsp_ioconfig ()
	return { [1] = { audio_in = -1, audio_out = -1 } }
end

local rate = 48000
local phase = 0

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local a = {}
	local inc = frequency / rate
	for s = 1, n_samples do
		phase = phase + inc
		if phase >= 1 then phase = phase - 1 end
		local x = phase * 2 * math.pi
		a[s] = level * math.sin (x) + secondHarmonic * math.sin (2 * x)
	end
	for c = 1, #outs do
		outs[c]:set_table (a, n_samples)
	end
end
