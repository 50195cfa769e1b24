-- First ardour7-lua run: a new session with one stereo track that monitors
-- the dummy backend's inputs through the plug-in; renders the master bus with
-- the plug-in's defaults ("flat"), sets the parameters, renders again
-- ("gained"), then saves.
local here = string.match(debug.getinfo(1, "S").source, "^@(.*)/[^/]*$") or "."
local C = dofile(here .. "/check_common.lua")
local cfg = C.parse_args(arg)

C.select_backend(cfg)
local session = create_session(cfg.session_dir, cfg.session_name, tonumber(cfg.rate or "48000"))
if not session then
	C.fail("new session", "create_session failed in " .. cfg.session_dir)
end

local tracks = session:new_audio_track(2, 2, nil, 1, C.track_name, ARDOUR.PresentationInfo.max_order,
	ARDOUR.TrackMode.Normal, true)
if tracks:size() ~= 1 then
	C.fail("new track", "no stereo audio track was created")
end
local track = tracks:front()
track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local proc = ARDOUR.LuaAPI.new_plugin(session, cfg.plugin, ARDOUR.PluginType.VST3, "")
if proc:isnil() then
	C.fail("load plug-in", "Ardour cannot instantiate VST3 \"" .. cfg.plugin .. "\" (not in its plug-in cache?)")
end
if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then
	C.fail("load plug-in", "the track refused the plug-in (channel configuration?)")
end
C.list_parameters(proc, cfg)

-- Let a few process cycles pass so the plug-in runs before the first render.
sleep(0.5)
C.render(session, cfg, "flat")

for _, s in ipairs(cfg.sets) do
	if not ARDOUR.LuaAPI.set_processor_param(proc, s.index, s.value) then
		C.fail("set parameter", string.format("set_processor_param(%d, %s) refused", s.index, tostring(s.value)))
	end
end
C.check_values("after setting", proc, cfg)
-- The change reaches the processor on the next cycles; give any smoothing
-- time to settle.
sleep(0.5)
C.render(session, cfg, "gained")

if session:save_state("", false, false, false, false, false) ~= 0 then
	C.fail("save", "save_state failed")
end
-- The session owns its routes: Lua must hold none of them when it goes, or
-- their last references are dropped after the objects are gone.
proc, track, tracks = nil, nil, nil
collectgarbage()
collectgarbage()
close_session()
print("ardour check: session saved and closed")
