ardour { ["type"] = "dsp", name = "TZ48 Pad Peaks", category = "Utility", license = "MIT", author = "test",
  description = [[Test tool: the peak of the stereo signal in each one-second window of the transport from 0.5 s (the generator's notes 36-43 in mode 4), one output control per window.]] }

function dsp_ioconfig ()
  return { { audio_in = 2, audio_out = 2 }, }
end

function dsp_params ()
  local params = {}
  for k = 1, 8 do
    params[k] = { ["type"] = "output", name = "window " .. k, min = 0, max = 4 }
  end
  return params
end

local sr = 48000
-- Output controls start with whatever their memory held: the peaks live here and are copied out.
local peaks = { 0, 0, 0, 0, 0, 0, 0, 0 }
function dsp_init (rate) sr = rate end

function dsp_run (ins, outs, n_samples)
  for c = 1, #outs do
    if ins[c] ~= outs[c] then ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples) end
  end
  if Session:transport_rolling () then
    local window = math.floor (Session:transport_sample () / sr - 0.5)
    if window >= 0 and window <= 7 then
      for c = 1, #outs do
        peaks[window + 1] = ARDOUR.DSP.compute_peak (outs[c], n_samples, peaks[window + 1])
      end
    end
  end
  local ctrl = CtrlPorts:array ()
  for k = 1, 8 do ctrl[k] = peaks[k] end
end
