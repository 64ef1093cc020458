-- Drives Ardour's session tool the way a user drives the application: one phase per process.
--   TZ48_PHASE=session new session with a stereo track with strict I/O, saved.
--   TZ48_PHASE=create  the plug-in put on the track, four controls set, saved.
--   TZ48_PHASE=play    reopened, a few seconds played, the four values checked, saved.
--   TZ48_PHASE=program reopened and the four values checked again; then factory program 7
--                      chosen from the preset list, two controls edited, saved.
--   TZ48_PHASE=edits   reopened again: the two edits are there, the rest of program 7 too.
--   TZ48_PHASE=pads    a session of its own: a stereo track with strict I/O and a MIDI input, the
--                      note generator (tzgen.lua, mode 4: notes 36-43 at velocity 127, one a second
--                      from 0.51 s), the plug-in and a peak meter per one-second window
--                      (tz48peaks.lua) after it; every pad's peak on the track lies in 0.05..0.99.
-- Every check prints "TZ48 FAIL ..." when it fails; the last line is "TZ48 DONE <phase>" only
-- when the phase got through.

local phase = os.getenv ("TZ48_PHASE") or ""
local dir = os.getenv ("TZ48_SESSION_DIR") or ""
local name = "tz48"
local failures = 0

-- Printed lines are flushed at once: if Ardour dies later, what was checked so far is still seen.
local function say (text)
	print (text)
	io.stdout:flush ()
end

local function fail (text)
	say ("TZ48 FAIL " .. text)
	failures = failures + 1
end

local function plugin_insert ()
	for r in Session:get_routes ():iter () do
		if r:name () == "TZ48" then
			local proc = r:nth_plugin (0)
			if not proc:isnil () then
				return r, proc:to_insert ()
			end
		end
	end
	return nil, nil
end

local function control (pi, label)
	local plug = pi:plugin (0)
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_label (i) == label then
			return pi:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, i), false)
		end
	end
	return nil
end

local function set (pi, label, value)
	local c = control (pi, label)
	if c == nil or c:isnil () then
		fail ("no control " .. label)
		return
	end
	c:set_value (value, PBD.GroupControlDisposition.NoGroup)
end

local function expect (pi, label, value, why)
	local c = control (pi, label)
	if c == nil or c:isnil () then
		fail ("no control " .. label)
		return
	end
	local got = c:get_value ()
	if math.abs (got - value) > 1e-3 then
		fail (string.format ("%s: %s is %.4f, expected %.4f", why, label, got, value))
	else
		say (string.format ("TZ48 ok %s: %s = %.4f", why, label, got))
	end
end

local function play (seconds)
	Session:goto_start (false)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	for i = 1, seconds * 10 do
		ARDOUR.LuaAPI.usleep (100000)
	end
	if not Session:transport_rolling () then
		fail ("the transport did not roll")
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for i = 1, 20 do
		if not Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (50000)
	end
end

local function save ()
	if Session:save_state ("", false, false, false, false, false) ~= 0 then
		fail ("saving the session")
	end
end

AudioEngine:set_backend ("None (Dummy)", "", "")

-- Values as the host holds them: normalised 0..1.
local first = {
	["Filter Cutoff"] = 0.3,
	["Output Trim"] = 0.25,
	["Parallel Mix"] = 0.6,
	["Filter Resonance"] = 0.45,
}

-- The eight pads played by MIDI notes on a stereo track. Ardour passes MIDI made inside a track's
-- chain on to the next plug-in only when the track carries MIDI, so under strict I/O the track gets
-- a MIDI input port (left unconnected, like its audio inputs: the generator is the only source).
local function play_pads ()
	if not create_session (dir .. "-pads", name, 48000) then
		fail ("could not create the pads session")
		return
	end
	local track = Session:new_audio_track (2, 2, nil, 1, "TZ48", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	track:set_strict_io (true)
	track:input ():add_port ("", nil, ARDOUR.DataType ("midi"))
	track:input ():disconnect_all (nil)

	local chain = {
		ARDOUR.LuaAPI.new_luaproc (Session, "TZGen"),
		ARDOUR.LuaAPI.new_plugin (Session, "Quillmarsh TZ-48", ARDOUR.PluginType.VST3, ""),
		ARDOUR.LuaAPI.new_luaproc (Session, "TZ48 Pad Peaks"),
	}
	for i, proc in ipairs (chain) do
		if proc:isnil () then
			fail ("processor " .. i .. " of the chain is not known to this Ardour")
			return
		end
		if track:add_processor_by_index (proc, i - 1, nil, true) ~= 0 then
			fail ("adding processor " .. i .. " to the track")
			return
		end
	end
	ARDOUR.LuaAPI.set_processor_param (chain[1], 0, 4) -- notes 36-43, one a second
	if track:n_outputs ():n_audio () ~= 2 then
		fail ("the track has " .. track:n_outputs ():n_audio () .. " audio outputs, not 2")
	end

	Session:goto_start (false)
	ARDOUR.LuaAPI.usleep (200000)
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	for i = 1, 88 do -- 8.8 s: the last pad sounds from 7.51 s
		ARDOUR.LuaAPI.usleep (100000)
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	ARDOUR.LuaAPI.usleep (300000)

	for pad = 1, 8 do
		local peak = ARDOUR.LuaAPI.get_processor_param (chain[3], pad - 1, true)
		if peak == nil or not (peak >= 0.05 and peak <= 0.99) then
			fail (string.format ("pad %d (note %d): peak %s on the track, expected 0.05..0.99", pad, 35 + pad, tostring (peak)))
		else
			say (string.format ("TZ48 ok pad %d (note %d): peak %.4f", pad, 35 + pad, peak))
		end
	end
end

-- One phase. quit () only asks the session tool to end once the script is through, so a failure
-- that leaves nothing to check returns from here: the steps after it would hand Ardour a nil
-- plug-in or route, which its C++ side does not check.
local function run_phase ()
	if phase == "session" then
		-- The empty session and its track are made first, in a process of their own.
		local s = create_session (dir, name, 48000)
		if not s then
			fail ("could not create the session")
			return
		end
		local tl = Session:new_audio_track (2, 2, nil, 1, "TZ48", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		tl:front ():set_strict_io (true)
		save ()
	elseif phase == "create" then
		if not load_session (dir, name) then
			fail ("could not open the new session")
			return
		end
		local track = Session:route_by_name ("TZ48"):to_track ()
		if track:isnil () or not track:strict_io () then
			fail ("no stereo track with strict I/O")
			return
		end
		local proc = ARDOUR.LuaAPI.new_plugin (Session, "Quillmarsh TZ-48", ARDOUR.PluginType.VST3, "")
		if proc:isnil () then
			fail ("the plug-in is not known to this Ardour (scan cache)")
			return
		end
		if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then
			fail ("adding the plug-in to the track")
			return
		end
		local _, pi = plugin_insert ()
		if pi == nil then
			fail ("the plug-in is not on the track")
			return
		end
		for label, value in pairs (first) do set (pi, label, value) end
		save ()
	elseif phase == "program" or phase == "edits" or phase == "play" then
		if not load_session (dir, name) then
			fail ("could not open the session")
			return
		end
		local _, pi = plugin_insert ()
		if pi == nil then
			fail ("the plug-in is not on the track after reopening")
			return
		end
		if phase == "play" then
			play (3)
			for label, value in pairs (first) do expect (pi, label, value, "after playing") end
			save ()
		elseif phase == "program" then
			play (1)
			for label, value in pairs (first) do expect (pi, label, value, "reopened") end
			local plug = pi:plugin (0)
			local preset = plug:preset_by_label ("07 // 40K Float-12 Drum Bus Knock")
			if preset == nil or preset.uri == "" then
				fail ("program 7 is not in the preset list")
			elseif not plug:load_preset (preset) then
				fail ("loading program 7")
			end
			ARDOUR.LuaAPI.usleep (500000)
			expect (pi, "Parallel Mix", 0.85, "program 7 chosen")
			set (pi, "Filter Cutoff", 0.2)
			set (pi, "Output Trim", 0.5)
			play (1)
			expect (pi, "Filter Cutoff", 0.2, "edited after the program")
			expect (pi, "Output Trim", 0.5, "edited after the program")
			save ()
		else
			play (1)
			expect (pi, "Filter Cutoff", 0.2, "edits reopened")
			expect (pi, "Output Trim", 0.5, "edits reopened")
			expect (pi, "Parallel Mix", 0.85, "rest of program 7 reopened")
		end
	elseif phase == "pads" then
		play_pads ()
	else
		fail ("unknown phase '" .. phase .. "'")
	end
end

run_phase ()
close_session ()
if failures == 0 then
	say ("TZ48 DONE " .. phase)
end
quit ()
