-- Wireshark dissector for the alarm-bridge link: the reliable-UDP datagrams between the driver
-- and the message server. Unscrambles header and payload, shows every header field, the kind,
-- chunk numbers and acknowledgements, and reassembles texts (showing their JSON command).
--
-- Preferences:
--   alarmlink.key_table  key table 1 as the 512 hexadecimal digits of setup.ini
--                        [ServerHost] KeyTable (empty: the program's built-in table)
--   alarmlink.udp_port   the message server's UDP port ([ServerHost] Port)
-- Use: tshark -X lua_script:alarmlink.lua -o alarmlink.key_table:HEX -o alarmlink.udp_port:N -V

local proto = Proto("alarmlink", "alarm-bridge link")

-- The driver's built-in key table 1, used while the preference is empty.
local BUILT_IN_KEY_TABLE = "FAB34610E05F340A5BB94D01A0358556407E371E83CB31FD495DDD45AAF9B2D2004F1D16640C81AC5238C8EA932F1B628A8053138407E9F322BB44EE1463719D363F328CA9D0A3EF740B3BD3097B5A67A812FB6A3AB79AC489E5257C9E57820D1854CCC6B8F26D19D743555EAB598F9B2BC3058D022466217694B420B64BFC515C908BBF612DD1A17342BECE1FD5C1E7A527B5EC473DE1D8B1B017DE9F6E29D9BDBA887ADF0FEDA76F3CDAC7687F72CFADF6AE9C2C69DBAF1A920341265833F5C9A296CD397D86A406F778A6790E876048F0E84EEBFE7530C070BC918E4A23D49728F8983EF4D665E4C5081CE304E2E66BC2FFDC50994CF1112A2E779515CA6C"
local PREFIX = 57           -- key bytes and header
local HEADER_SIZE = 55
local DEFAULT_PORT = 12543

proto.prefs.key_table = Pref.string("Key table", "",
  "Key table 1: the 512 hexadecimal digits of [ServerHost] KeyTable in setup.ini; " ..
  "empty for the driver's built-in table")
proto.prefs.udp_port = Pref.uint("UDP port", DEFAULT_PORT,
  "UDP port of the message server ([ServerHost] Port)")

local kinds = {
  [0] = "text", [1] = "file chunk", [2] = "record", [3] = "record", [20] = "no payload",
  [254] = "keep-alive", [255] = "acknowledgement",
}

local f = proto.fields
f.header_key = ProtoField.bytes("alarmlink.header_key", "Header key")
f.magic = ProtoField.uint16("alarmlink.magic", "Magic", base.HEX)
f.kind = ProtoField.uint8("alarmlink.kind", "Kind", base.DEC, kinds)
f.payload_length = ProtoField.int32("alarmlink.payload_length", "Payload length")
f.reserved = ProtoField.bytes("alarmlink.reserved", "Reserved")
f.chunk_offset = ProtoField.int32("alarmlink.chunk_offset", "Chunk offset")
f.total_size = ProtoField.int32("alarmlink.total_size", "Total size")
f.message_number = ProtoField.int64("alarmlink.message_number", "Message number")
f.chunk_count = ProtoField.int32("alarmlink.chunk_count", "Chunk count")
f.chunk_number = ProtoField.int32("alarmlink.chunk_number", "Chunk number")
f.connection_id = ProtoField.bytes("alarmlink.connection_id", "Connection id")
f.payload_key = ProtoField.bytes("alarmlink.payload_key", "Payload key")
f.data = ProtoField.bytes("alarmlink.data", "Chunk data")
f.ack = ProtoField.string("alarmlink.ack", "Acknowledges")
f.text = ProtoField.string("alarmlink.text", "Text")
f.command = ProtoField.string("alarmlink.command", "Command")
f.reassembled_size = ProtoField.uint32("alarmlink.reassembled_size", "Reassembled size")

local bad_magic = ProtoExpert.new("alarmlink.bad_magic", "Magic is not AA FF (wrong key table?)",
  expert.group.MALFORMED, expert.severity.ERROR)
local bad_length = ProtoExpert.new("alarmlink.bad_length",
  "Payload length does not match the datagram", expert.group.MALFORMED, expert.severity.WARN)
proto.experts = { bad_magic, bad_length }

local bxor = bit32 and bit32.bxor or bit.bxor

local function parse_table(hex)
  if #hex ~= 512 or hex:find("[^0-9A-Fa-f]") then return nil end
  local t = {}
  for k = 0, 255 do t[k] = tonumber(hex:sub(2 * k + 1, 2 * k + 2), 16) end
  return t
end

local key_table = parse_table(BUILT_IN_KEY_TABLE)
local registered_port = nil

-- Scrambling is its own inverse: each byte XOR T[i] XOR T[j], i counting up from the first
-- key byte and j down from the second.
local function unscramble(s, i, j, t)
  local out = {}
  for n = 1, #s do
    out[n] = string.char(bxor(s:byte(n), t[i], t[j]))
    i = (i + 1) % 256
    j = (j - 1) % 256
  end
  return table.concat(out)
end

local function command_of(text)
  return text:match('"%$c%$"%s*:%s*"(.-)"')
end

-- Reassembly across frames: chunks by direction and message number; the frame that completes a
-- message keeps its text, so later passes show it again.
local partial = {}
local completed = {}

function proto.init()
  partial = {}
  completed = {}
end

local function add_chunk(key, count, number, offset, data)
  local m = partial[key]
  if m == nil or m.count ~= count then
    m = { count = count, got = 0, chunks = {} }
    partial[key] = m
  end
  if number < 1 or number > count or m.chunks[number] ~= nil then return nil end
  m.chunks[number] = { offset = offset, data = data }
  m.got = m.got + 1
  if m.got < count then return nil end
  partial[key] = nil
  local parts = {}
  for n = 1, count do parts[#parts + 1] = m.chunks[n] end
  table.sort(parts, function(a, b) return a.offset < b.offset end)
  local out = {}
  for n, p in ipairs(parts) do out[n] = p.data end
  return table.concat(out)
end

function proto.prefs_changed()
  local hex = proto.prefs.key_table
  if hex == nil or hex == "" then hex = BUILT_IN_KEY_TABLE end
  key_table = parse_table(hex) or parse_table(BUILT_IN_KEY_TABLE)
  local udp = DissectorTable.get("udp.port")
  if registered_port ~= proto.prefs.udp_port then
    if registered_port ~= nil then udp:remove(registered_port, proto) end
    registered_port = proto.prefs.udp_port
    udp:add(registered_port, proto)
  end
end

function proto.dissector(tvb, pinfo, tree)
  local len = tvb:len()
  if len < PREFIX then return 0 end
  local raw = tvb:raw(0, len)
  local header = unscramble(raw:sub(3, PREFIX), raw:byte(1), raw:byte(2), key_table)
  local payload = raw:sub(PREFIX + 1)
  if #payload > 2 then
    payload = payload:sub(1, 2) .. unscramble(payload:sub(3), payload:byte(1), payload:byte(2),
                                              key_table)
  end
  local plain = ByteArray.new(raw:sub(1, 2) .. header .. payload, true):tvb("Unscrambled")

  pinfo.cols.protocol = "ALARMLINK"
  local t = tree:add(proto, plain(), "alarm-bridge link")
  t:add(f.header_key, plain(0, 2))
  local magic = t:add(f.magic, plain(2, 2))
  if plain(2, 1):uint() ~= 0xAA or plain(3, 1):uint() ~= 0xFF then
    magic:add_proto_expert_info(bad_magic)
    pinfo.cols.info = "scrambled datagram (wrong key table?)"
    return len
  end
  local kind = plain(4, 1):uint()
  t:add(f.kind, plain(4, 1))
  local plen_item = t:add_le(f.payload_length, plain(5, 4))
  if plain(5, 4):le_int() + PREFIX ~= len then plen_item:add_proto_expert_info(bad_length) end
  t:add(f.reserved, plain(9, 8))
  t:add_le(f.chunk_offset, plain(17, 4))
  t:add_le(f.total_size, plain(21, 4))
  t:add_le(f.message_number, plain(25, 8))
  t:add_le(f.chunk_count, plain(33, 4))
  t:add_le(f.chunk_number, plain(37, 4))
  t:add(f.connection_id, plain(41, 16))

  local number = tostring(plain(25, 8):le_int64())
  local count = plain(33, 4):le_int()
  local chunk = plain(37, 4):le_int()
  local info = (kinds[kind] or ("kind " .. kind)) .. " #" .. number
  if kind == 255 then
    t:add(f.ack, plain(25, 16), "message " .. number .. " chunk " .. chunk)
    info = "ack message " .. number .. " chunk " .. chunk
  elseif kind ~= 254 then
    info = info .. " chunk " .. chunk .. "/" .. count
  end

  if len >= PREFIX + 2 then
    t:add(f.payload_key, plain(PREFIX, 2))
    if len > PREFIX + 2 then t:add(f.data, plain(PREFIX + 2)) end
  end
  local data = #payload > 2 and payload:sub(3) or ""

  if kind == 0 or kind == 2 or kind == 3 then
    local whole = nil
    if count == 1 then
      whole = data
    elseif not pinfo.visited then
      local key = tostring(pinfo.src) .. ":" .. pinfo.src_port .. ">" .. tostring(pinfo.dst) ..
                  ":" .. pinfo.dst_port .. "#" .. number
      whole = add_chunk(key, count, chunk, plain(17, 4):le_int(), data)
      if whole ~= nil then completed[pinfo.number] = whole end
    else
      whole = completed[pinfo.number]
    end
    if whole ~= nil then
      t:add(f.reassembled_size, #whole)
      if kind == 0 then
        t:add(f.text, whole)
        local c = command_of(whole)
        if c ~= nil then
          t:add(f.command, c)
          info = info .. " " .. c
        end
      end
    end
  end
  pinfo.cols.info = info
  return len
end

proto.prefs_changed()
