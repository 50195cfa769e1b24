-- ardour7-lua run of the preset check: a new session with the plug-in on one
-- track; every factory preset is chosen through Ardour's own preset call, as
-- its Presets menu does, and the parameters are read back as the preset's
-- plain values. A call that never returns is caught by the run's time-out.
local here = string.match(debug.getinfo(1, "S").source, "^@(.*)/[^/]*$") or "."
local C = dofile(here .. "/check_common.lua")
local cfg = C.parse_args(arg)

-- Plain defaults in parameter order, then each preset's differences from them.
local defaults = {
	1, 3, 30, 0.7071, 0, 1, 1, 120, 0.7071, 0, 1, 0, 500, 1, 0, 1, 0, 2000, 1, 0,
	0, 2, 8000, 0.7071, 0, 0, 4, 18000, 0.7071, 0, 0,
}
local presets = {
	{ "Flat", {} },
	{ "Low Cut 80", { [2] = 80 } },
	{ "Vocal Air", { [2] = 100, [12] = 300, [13] = 1.4, [14] = -2, [20] = 1, [22] = 10000, [23] = 0.7, [24] = 3 } },
	{ "Drum Punch", { [6] = 0, [7] = 70, [8] = 1.2, [9] = 3, [12] = 400, [13] = 2, [14] = -3, [17] = 4000, [18] = 0.8,
		[19] = 2.5 } },
	{ "Bass Tighten", { [2] = 35, [6] = 0, [7] = 90, [8] = 1.5, [9] = 2, [12] = 250, [13] = 2.5, [14] = -4, [25] = 1,
		[27] = 12000 } },
	{ "Telephone", { [2] = 400, [25] = 1, [27] = 3000 } },
	{ "De-Harsh", { [17] = 3200, [18] = 3, [19] = -4, [20] = 1, [21] = 0, [22] = 6500, [23] = 3, [24] = -3 } },
}

C.select_backend(cfg)
local session = create_session(cfg.session_dir, cfg.session_name, 48000)
if not session then
	C.fail("new session", "create_session failed in " .. cfg.session_dir)
end
local tracks = session:new_audio_track(2, 2, nil, 1, C.track_name, ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local proc = ARDOUR.LuaAPI.new_plugin(session, cfg.plugin, ARDOUR.PluginType.VST3, "")
if proc:isnil() then
	C.fail("load plug-in", "Ardour cannot instantiate VST3 \"" .. cfg.plugin .. "\"")
end
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then
	C.fail("load plug-in", "the track refused the plug-in")
end
local plug = C.list_parameters(proc, cfg)
sleep(0.2)

-- Out of the table order first, so that each choice changes something.
for _, k in ipairs({ 3, 1, 2, 4, 5, 6, 7, 1 }) do
	local name, diffs = presets[k][1], presets[k][2]
	local record = plug:preset_by_label(name)
	if not record or record.uri == "" then
		C.fail("preset " .. name, "Ardour lists no preset \"" .. name .. "\"")
	end
	if not plug:load_preset(record) then
		C.fail("preset " .. name, "load_preset refused it")
	end
	for i = 0, 30 do
		local want = diffs[i] or defaults[i + 1]
		local desc = C.descriptor(plug, i)
		local got = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
		local tolerance = math.abs(desc.upper - desc.lower) * 1e-3
		if got == nil or math.abs(got - want) > tolerance then
			C.fail("preset " .. name, string.format("parameter %d (\"%s\") reads %s, expected %s", i, desc.label,
				tostring(got), tostring(want)))
		end
	end
	print(string.format("ardour check: preset \"%s\" loaded, 31 parameters read back", name))
end

plug, proc, track, tracks = nil, nil, nil, nil
collectgarbage()
collectgarbage()
close_session()
print("ardour check: factory presets read back")
