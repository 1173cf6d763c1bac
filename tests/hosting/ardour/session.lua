-- One Melvar session in Ardour, driven headless by ardour7-lua for
-- tests/ArdourTest.cpp. Each call opens the session, does its work, saves and
-- closes it, so every call after the first works on what Ardour saved.
--
--   session.lua track DIR NAME
--       adds the mono track "Voice" (strict I/O: one channel in, one out, no
--       panner) to an empty session with a mono master bus
--   session.lua insert DIR NAME FORMAT LENGTH STEP...
--       puts Melvar (FORMAT: LV2 or VST3) first on the track, then takes the steps
--       (a VST3 with every audio pin on the track's channel: see connectEveryPin)
--   session.lua reopen DIR NAME LENGTH STEP...
--       takes the steps with the Melvar the saved session brings back
--
-- Steps, in order:
--   set:LABEL=VALUE   sets the parameter the host shows under that name, to a
--                     value as the host takes it
--   show:LABEL        prints "value<TAB>LABEL<TAB>value" as the host shows it
--   export:FILE.wav   exports samples 0 to LENGTH
--   latency:          prints "latency<TAB>samples", the latency Ardour has
--                     from the plug-in now
--
-- Exports go through the mono master bus, which passes the track on at unity
-- gain: Ardour 7's Lua has no stem export, and with one channel all the way
-- there is no panner or pan law on the path. The format is a float WAV at the
-- session's rate, from the preset the test writes into Ardour's
-- configuration folder under this id:
local EXPORT_PRESET = "7d3c52a4-0f3e-4b5e-8a57-6d656c766172"

local mode, dir, name = arg[1], arg[2], arg[3]

local function open()
	local s = load_session(dir, name)
	assert(s, "Ardour could not open the session in " .. tostring(dir))
	return s
end

local function saveAndClose(s)
	assert(s:save_state("", false, false, false, false, false) == 0, "Ardour could not save the session")
	s:close()
end

local function voiceTrack(s)
	local t = s:route_by_name("Voice")
	assert(not t:isnil(), "the session has no track called Voice")
	return t
end

-- The control a user sees under this name: for LV2 one of the plug-in's
-- parameter properties, for VST3 one of its parameters.
local function control(plugin, label)
	local a = plugin:to_automatable()
	for p in a:all_automatable_params():iter() do
		local c = a:automation_control(p, false)
		if not c:isnil() and c:desc().label == label then
			return c
		end
	end
	error("Melvar shows no parameter called '" .. label .. "'")
end

local function export(s, path, length)
	local folder, file = string.match(path, "^(.*)/([^/]+)%.wav$")
	assert(folder, "the export path must end in .wav: " .. path)
	local e = s:simple_export()
	assert(e:set_preset(EXPORT_PRESET), "the test's export preset is missing from Ardour's configuration")
	e:set_folder(folder)
	e:set_name(file)
	e:set_range(0, length)
	assert(e:check_outputs(), "the master bus has nothing to export")
	assert(e:run_export(), "the export to " .. path .. " failed")
end

-- Every audio pin of the plug-in on the track's one channel: the voice into
-- each input, and each output back onto it.
--
-- Ardour 7.3 asks a VST3 for the arrangement of the pins it has connected,
-- mono when only the left ones are (the track's one channel), and Melvar
-- agrees. It then goes on handing the plug-in two channels a bus, as many
-- as the bus had before, and the VST3 wrapper, finding buses that don't
-- match what was agreed, plays silence: Melvar's own processing never sees
-- the voice. (Later Ardour reads the arrangement back and passes that many
-- channels.) With every pin connected Ardour keeps the stereo arrangement it
-- started with. Both inputs carry the same voice, so both outputs carry the
-- same corrected voice, and the track's channel gets it once.
local function connectEveryPin(plugin)
	local insert = plugin:to_plugininsert()
	local audio = ARDOUR.DataType("audio")
	local natural = { input = insert:natural_input_streams():n_audio(), output = insert:natural_output_streams():n_audio() }
	local inputs, outputs = insert:input_map(0), insert:output_map(0)
	for pin = 0, natural.input - 1 do
		inputs:set(audio, pin, 0)
	end
	for pin = 0, natural.output - 1 do
		outputs:set(audio, pin, 0)
	end
	insert:set_input_map(0, inputs)
	insert:set_output_map(0, outputs)
end

local function takeSteps(s, plugin, length, first)
	for i = first, #arg do
		local kind, what = string.match(arg[i], "^(%a+):(.*)$")
		if kind == "set" then
			local label, value = string.match(what, "^(.-)=(.*)$")
			control(plugin, label):set_value(tonumber(value), PBD.GroupControlDisposition.NoGroup)
			-- The plug-in hears of it in the engine's next cycles.
			sleep(0.2)
		elseif kind == "show" then
			print(string.format("value\t%s\t%.9g", what, control(plugin, what):get_value()))
		elseif kind == "export" then
			export(s, what, length)
		elseif kind == "latency" then
			print(string.format("latency\t%d", plugin:signal_latency()))
		else
			error("unknown step " .. arg[i])
		end
	end
end

if mode == "track" then
	local s = open()
	local tracks = s:new_audio_track(1, 1, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order,
	                                 ARDOUR.TrackMode.Normal, true)
	assert(tracks:size() == 1, "Ardour could not add the track")
	local t = tracks:front()
	t:set_strict_io(true)
	-- Ardour connects new tracks to the master bus from a thread of its own,
	-- which a save straight away can overtake: connected here instead.
	local out, master = t:output(), s:master_out():input():audio(0)
	if not out:audio(0):connected_to(master:name()) then
		assert(out:connect(out:audio(0), master:name(), nil) == 0, "Ardour could not connect the track to the master bus")
	end
	saveAndClose(s)

elseif mode == "insert" then
	local format, length = arg[4], tonumber(arg[5])
	local types = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }
	assert(types[format], "unknown plug-in format " .. tostring(format))
	local s = open()
	local plugin = ARDOUR.LuaAPI.new_plugin(s, "Melvar", types[format], "")
	assert(not plugin:isnil(), "Ardour did not find Melvar as " .. format)
	assert(voiceTrack(s):add_processor_by_index(plugin, 0, nil, true) == 0, "Ardour could not insert Melvar on the track")
	if format == "VST3" then
		connectEveryPin(plugin)
	end
	print(string.format("latency\t%d", plugin:signal_latency()))
	print(string.format("block\t%d", s:get_block_size()))
	takeSteps(s, plugin, length, 6)
	saveAndClose(s)

elseif mode == "reopen" then
	local length = tonumber(arg[4])
	local s = open()
	local plugin = voiceTrack(s):nth_plugin(0)
	assert(not plugin:isnil(), "the reopened track has no plug-in")
	takeSteps(s, plugin, length, 5)
	-- Saved again, so that the plug-in writes the state it came back with.
	saveAndClose(s)

else
	error("usage: session.lua track|insert|reopen DIR NAME ...")
end
