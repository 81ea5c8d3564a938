-- Run by ardour7-lua: builds a session on the dummy audio backend with one stereo track
-- [test tone -> Velmora], checks what Ardour sees of the plug-in, and exports the session's output.
-- Settings come from the environment; every failed check raises an error (exit status 1).

local sessionDir = assert(os.getenv("VELMORA_SESSION_DIR"), "VELMORA_SESSION_DIR")
local exportDir = assert(os.getenv("VELMORA_EXPORT_DIR"), "VELMORA_EXPORT_DIR")
local rate = 48000
local exportSeconds = 2
-- Our own export preset (velmora-float.preset): 32-bit float WAV without dither or loudness analysis. Ardour's
-- stock WAV preset analyses the export, and its analysis graph sometimes crashes Ardour 7.3 when it is torn down.
local wavPresetId = "0b8e7c1d-2f4a-4d6b-8a3e-91c5d7f2e6a4"

local function check(condition, what)
	if not condition then error("check failed: " .. what, 2) end
	print("ok: " .. what)
end

local function near(a, b) return math.abs(a - b) < 1e-6 end

ARDOUR.config():set_hide_dummy_backend(false)
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no dummy backend")

-- The session must exist before plug-ins are listed.
local session = create_session(sessionDir, "velmora", rate)
assert(session, "cannot create the session")

local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
	if p.type == ARDOUR.PluginType.VST3 and p.name == "Velmora" then info = p end
end
check(info ~= nil, "Ardour lists the VST3 plug-in Velmora")
check(info.creator == "Ulvestra", "vendor Ulvestra (" .. info.creator .. ")")
check(info.category == "Fx", "category Fx (" .. info.category .. ")")
check(info.n_inputs:n_audio() == 2 and info.n_outputs:n_audio() == 2, "two audio inputs and outputs")
check(info.n_inputs:n_midi() == 1 and info.n_outputs:n_midi() == 0, "one MIDI input, no MIDI output")

local tracks = session:new_audio_track(2, 2, nil, 1, "Bass", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local tone = ARDOUR.LuaAPI.new_luaproc(session, "Velmora Test Tone")
check(not tone:isnil(), "the test tone generator loads")
check(track:add_processor_by_index(tone, 0, nil, true) == 0, "the generator is inserted")
local velmora = ARDOUR.LuaAPI.new_plugin(session, "Velmora", ARDOUR.PluginType.VST3, "")
check(not velmora:isnil(), "Velmora instantiates")
check(track:add_processor_by_index(velmora, 1, nil, true) == 0, "Velmora is inserted after the generator")
check(velmora:active(), "Velmora is active")

local plugin = velmora:to_insert():plugin(0)
check(plugin:name() == "Velmora" and plugin:maker() == "Ulvestra", "instance name and maker")

-- name, default (normalised, as VST3 presents it), stepped
local expected = {
	{ "Dry", 0.5 }, { "SubMix", 0.5 }, { "Range", 0.32 }, { "Sub-1", 0.5 }, { "Sub-2", 0.0 },
	{ "Wave", 0.0 }, { "LowPassFilter", 0.0 }, { "HighPassFilter", 0.1 }, { "InstrumentRange", 0.0 },
}
check(plugin:parameter_count() >= #expected + 1, "at least ten parameters (" .. plugin:parameter_count() .. ")")
for i, want in ipairs(expected) do
	local index = i - 1
	local _, refs = plugin:get_parameter_descriptor(index, ARDOUR.ParameterDescriptor())
	local d = refs[2]
	check(plugin:parameter_label(index) == want[1], "parameter " .. index .. " is " .. want[1])
	check(d.lower == 0 and d.upper == 1 and math.abs(d.normal - want[2]) < 1e-6,
	      want[1] .. " ranges 0..1 with default " .. want[2] .. " (" .. d.normal .. ")")
	check(plugin:parameter_is_input(index) and plugin:parameter_is_control(index), want[1] .. " is an input control")
end
local names = {}
for index = 0, plugin:parameter_count() - 1 do names[plugin:parameter_label(index)] = true end
check(names["Bypass"], "the wrapper's Bypass parameter is there")

local export = session:simple_export()
export:set_name("velmora")
export:set_folder(exportDir)
export:set_range(0, exportSeconds * rate)
check(export:set_preset(wavPresetId), "our WAV export preset is found")
check(export:check_outputs(), "the export has outputs")
check(export:run_export(), "the export runs")

-- Ardour 7.3's headless session corrupts its heap now and then when the export graph is torn down while the
-- script goes on, or when the session is closed: let the engine finish the export, take the plug-in out (so that
-- its destruction inside Ardour is exercised), and leave without closing the session.
local settleMicroseconds = 1000000
ARDOUR.LuaAPI.usleep(settleMicroseconds)
check(track:remove_processor(velmora, nil, true) == 0, "Velmora is removed from the track")
velmora = nil
collectgarbage()
ARDOUR.LuaAPI.usleep(settleMicroseconds)
print("VELMORA-E2E OK")
os.exit(0)
