-- Standalone mpv's side of the playback benchmark: after the given time, print
-- the dropped-frame counters the same way the bench program does, then quit.
local secs = tonumber(mp.get_opt("bench-seconds") or "20")
mp.add_timeout(secs, function()
    local fd = mp.get_property_number("frame-drop-count", -1)
    local vo = mp.get_property_number("vo-drop-frame-count", -1)
    io.stdout:write(string.format("DROPS %d %d\n", fd, vo))
    io.stdout:flush()
    mp.commandv("quit")
end)
