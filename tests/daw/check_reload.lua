-- Second ardour7-lua run: loads the saved session, which restores the
-- plug-in's component and controller state, reads the parameters back and
-- renders once more ("reloaded").
local here = string.match(debug.getinfo(1, "S").source, "^@(.*)/[^/]*$") or "."
local C = dofile(here .. "/check_common.lua")
local cfg = C.parse_args(arg)

C.select_backend(cfg)
local session = load_session(cfg.session_dir, cfg.session_name)
if not session then
	C.fail("reload", "load_session failed for " .. cfg.session_dir)
end

local track = session:route_by_name(C.track_name)
if track:isnil() then
	C.fail("reload", "the track \"" .. C.track_name .. "\" is missing from the saved session")
end
local proc = track:nth_plugin(0)
if proc:isnil() then
	C.fail("reload", "the track has no plug-in after loading")
end
local insert = proc:to_insert()
if insert:isnil() or insert:plugin(0):isnil() then
	C.fail("reload", "the plug-in did not load (Ardour kept a stub for \"" .. proc:name() .. "\")")
end
if insert:plugin(0):name() ~= cfg.plugin then
	C.fail("reload", "the track's first plug-in is \"" .. insert:plugin(0):name() .. "\", expected \"" .. cfg.plugin .. "\"")
end
if not proc:active() then
	C.fail("reload", "the plug-in came back inactive")
end
C.list_parameters(proc, cfg)
C.check_values("after reload", proc, cfg)

sleep(0.5)
C.render(session, cfg, "reloaded")
-- Drop every route reference before the session goes (see check_create.lua).
insert, proc, track = nil, nil, nil
collectgarbage()
collectgarbage()
close_session()
print("ardour check: reloaded session rendered and closed")
