-- Helpers shared by the two ardour7-lua runs of the Ardour check (create and
-- reload). Arguments arrive as key=value strings; "set" repeats.
local M = {}

-- Ardour's stock "WAV @ session-rate" export preset.
M.export_preset = "75969a1c-3133-4694-864b-a1fa50e43348"
M.track_name = "Plugin Track"

function M.fail(step, message)
	error(string.format("ardour check: %s: %s", step, message), 0)
end

function M.parse_args(argv)
	local cfg = { sets = {}, names = {} }
	for _, a in ipairs(argv) do
		local key, value = string.match(a, "^([%w_]+)=(.*)$")
		if not key then
			M.fail("arguments", "expected key=value, got '" .. a .. "'")
		end
		if key == "set" or key == "name" then
			local index, rest = string.match(value, "^(%d+)=(.*)$")
			if not index then
				M.fail("arguments", key .. " wants INDEX=VALUE, got '" .. value .. "'")
			end
			if key == "set" then
				local plain = tonumber(rest)
				if not plain then
					M.fail("arguments", "set value is not a number: '" .. rest .. "'")
				end
				table.insert(cfg.sets, { index = tonumber(index), value = plain })
			else
				table.insert(cfg.names, { index = tonumber(index), name = rest })
			end
		else
			cfg[key] = value
		end
	end
	for _, required in ipairs({ "session_dir", "session_name", "render_dir", "plugin", "device", "seconds" }) do
		if not cfg[required] or cfg[required] == "" then
			M.fail("arguments", "missing " .. required)
		end
	end
	cfg.seconds = tonumber(cfg.seconds)
	return cfg
end

-- The dummy backend feeds its capture ports with test signals; it must be
-- chosen before a session starts the engine.
function M.select_backend(cfg)
	local backend = AudioEngine:set_backend("None (Dummy)", "", "")
	if not backend then
		M.fail("engine", "the \"None (Dummy)\" backend is not available (hide-dummy-backend not off?)")
	end
	local found = false
	for dev in backend:enumerate_devices():iter() do
		if dev.name == cfg.device then
			found = true
		end
	end
	if not found then
		M.fail("engine", "the dummy backend has no device \"" .. cfg.device .. "\"")
	end
	if backend:set_device_name(cfg.device) ~= 0 then
		M.fail("engine", "cannot select dummy device \"" .. cfg.device .. "\"")
	end
end

function M.descriptor(plugin, nth)
	local id, ok = plugin:nth_parameter(nth)
	if not ok[2] then
		return nil
	end
	local _, refs = plugin:get_parameter_descriptor(id, ARDOUR.ParameterDescriptor())
	return refs[2], id
end

-- Lists every parameter the host sees, so a failure log shows what Ardour
-- made of the plug-in.
function M.list_parameters(proc, cfg)
	local plugin = proc:to_insert():plugin(0)
	local count = plugin:parameter_count()
	print(string.format("ardour check: plug-in \"%s\" (%s): %d parameters", plugin:name(), plugin:unique_id(), count))
	for nth = 0, count - 1 do
		local desc, id = M.descriptor(plugin, nth)
		if desc then
			local value = ARDOUR.LuaAPI.get_processor_param(proc, nth, true)
			print(string.format("  [%d] id=%d \"%s\" %s..%s value=%s%s", nth, id, desc.label, tostring(desc.lower),
				tostring(desc.upper), tostring(value), plugin:parameter_is_input(id) and "" or " (output)"))
		end
	end
	if cfg.expect_params and cfg.expect_params ~= "" and count ~= tonumber(cfg.expect_params) then
		M.fail("parameters", string.format("Ardour lists %d parameters, expected %s", count, cfg.expect_params))
	end
	for _, n in ipairs(cfg.names) do
		local desc = M.descriptor(plugin, n.index)
		if not desc then
			M.fail("parameters", string.format("no parameter at index %d", n.index))
		end
		if desc.label ~= n.name then
			M.fail("parameters", string.format("parameter %d is named \"%s\", expected \"%s\"", n.index, desc.label, n.name))
		end
	end
	return plugin
end

-- Compares the parameters named by "set" with their expected plain values;
-- the tolerance is a thousandth of each parameter's range (state is stored
-- normalised, as float32 at worst).
function M.check_values(step, proc, cfg)
	local plugin = proc:to_insert():plugin(0)
	for _, s in ipairs(cfg.sets) do
		local desc = M.descriptor(plugin, s.index)
		if not desc then
			M.fail(step, string.format("no parameter at index %d", s.index))
		end
		local got = ARDOUR.LuaAPI.get_processor_param(proc, s.index, true)
		local tolerance = math.abs(desc.upper - desc.lower) * 1e-3
		if got == nil or math.abs(got - s.value) > tolerance then
			M.fail(step, string.format("parameter %d (\"%s\") reads %s, expected %s (tolerance %g)", s.index, desc.label,
				tostring(got), tostring(s.value), tolerance))
		end
		print(string.format("ardour check: %s: parameter %d (\"%s\") = %s", step, s.index, desc.label, tostring(got)))
	end
end

function M.render(session, cfg, name)
	local rate = session:nominal_sample_rate()
	local exporter = session:simple_export()
	exporter:set_name(name)
	exporter:set_folder(cfg.render_dir)
	exporter:set_range(0, math.floor(cfg.seconds * rate))
	if not exporter:set_preset(M.export_preset) then
		M.fail("render " .. name, "export preset " .. M.export_preset .. " not found")
	end
	if not exporter:check_outputs() then
		M.fail("render " .. name, "the master bus has no outputs to export")
	end
	if not exporter:run_export() then
		M.fail("render " .. name, "export failed")
	end
	local path = cfg.render_dir .. "/" .. name .. ".wav"
	local f = io.open(path, "rb")
	if not f then
		M.fail("render " .. name, "export reported success but wrote no " .. path)
	end
	f:close()
	-- Ardour tears the export down on its butler thread after run_export
	-- returns; saving the session while that runs corrupts its heap. Drop the
	-- exporter and give the teardown time before anything else happens.
	exporter = nil
	collectgarbage()
	sleep(1)
	print("ardour check: rendered " .. path)
end

return M
