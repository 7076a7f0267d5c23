-- Quorvane for Wireshark and tshark: the protocol between a host's port daemon and a
-- terminal server, on TCP port 771.
--
-- The packet kinds, their lengths, fields and name tables below are generated from the
-- tables qvtrace decodes with; this file adds the framing over TCP, the state a
-- conversation carries from packet to packet (the module each side selected, every
-- port's open state and flow counters), and the display. The state is worked out on the
-- first pass, in packet order, and kept per packet, so that a packet shows the same
-- values however often and in whatever order it is dissected again.
--
-- Fields carry the names of qvtrace's JSON Lines: quorvane.cmd is the packet's type,
-- quorvane.from its direction, quorvane.port its port, and quorvane.<name> each field
-- (the KME packet's own "module" field is quorvane.field.module).

-- TABLES --

local quorvane = Proto("quorvane", "Quorvane")

quorvane.prefs.port = Pref.uint("TCP port", 771, "The TCP port of the terminal server")

-- The rows by first byte, and the command rows by their code.
local byFirst, byCode = {}, {}
for _, kind in ipairs(packetKinds) do
    if kind.code >= 0 then
        byCode[kind.code] = kind
    else
        for first = kind.first, kind.last do
            byFirst[first] = kind
        end
    end
end

------------------------------------------------------------------------------------------
-- Fields

local pf = {
    kind = ProtoField.uint8("quorvane.kind", "First byte", base.HEX),
    cmd = ProtoField.string("quorvane.cmd", "Packet"),
    from = ProtoField.string("quorvane.from", "From"),
    port = ProtoField.uint16("quorvane.port", "Port"),
    portInModule = ProtoField.uint8("quorvane.portInModule", "Port in a module not known"),
    module = ProtoField.uint8("quorvane.module", "Module"),
    text = ProtoField.string("quorvane.text", "Text"),
    data = ProtoField.bytes("quorvane.data", "Data"),
    length = ProtoField.uint32("quorvane.length", "Fast-mode chunk length"),
}

-- A field of a row, or one that a decoder adds, by its JSON name.
local fieldsByName = {}
local function fieldOf(name, type)
    local f = fieldsByName[name]
    if f ~= nil then
        return f
    end
    local abbreviation = "quorvane." .. name
    if pf[name] ~= nil then
        abbreviation = "quorvane.field." .. name
    end
    if type == "number" then
        f = ProtoField.uint32(abbreviation, name)
    elseif type == "signed" then
        f = ProtoField.int32(abbreviation, name)
    elseif type == "hex" then
        f = ProtoField.uint32(abbreviation, name, base.HEX)
    elseif type == "real" then
        f = ProtoField.double(abbreviation, name)
    else
        f = ProtoField.string(abbreviation, name)
    end
    fieldsByName[name] = f
    return f
end

for _, kind in ipairs(packetKinds) do
    for _, f in ipairs(kind.fields) do
        fieldOf(f.name, f.isSigned and "signed" or f.type)
    end
end
-- The fields the decoders of data, window, module select, ID and reset packets add.
fieldOf("rxAvail", "signed")
for _, name in ipairs({"count", "TIN", "txBytes", "RIN", "RWIN", "TOUT", "low",
                       "high", "vendor", "product", "hardware", "opsys", "ports", "groups"}) do
    fieldOf(name, "number")
end
fieldOf("capabilities", "hex")
for _, name in ipairs({"hardVersion", "softVersion", "description", "reason"}) do
    fieldOf(name, "text")
end

local fieldList = {}
for _, f in pairs(pf) do
    fieldList[#fieldList + 1] = f
end
for _, f in pairs(fieldsByName) do
    fieldList[#fieldList + 1] = f
end
quorvane.fields = fieldList

local experts = {
    window = ProtoExpert.new("quorvane.window", "Window violation", expert.group.SEQUENCE,
                             expert.severity.ERROR),
    closedPort = ProtoExpert.new("quorvane.closedPort", "Reference to a closed port",
                                 expert.group.SEQUENCE, expert.severity.WARN),
    decodeError = ProtoExpert.new("quorvane.decodeError", "Decode error",
                                  expert.group.MALFORMED, expert.severity.ERROR),
    gap = ProtoExpert.new("quorvane.gap", "Bytes missing: the state is not known",
                          expert.group.SEQUENCE, expert.severity.NOTE),
}
quorvane.experts = {experts.window, experts.closedPort, experts.decodeError, experts.gap}

local tcpStream = Field.new("tcp.stream")
local tcpSeq = Field.new("tcp.seq")
local tcpLen = Field.new("tcp.len")
local tcpCompleteness = Field.new("tcp.completeness")

------------------------------------------------------------------------------------------
-- Bytes: a packet's bytes are read once, as a string, and its numbers from there
-- (big-endian; `at` counts from 0).

local byte = string.byte

local function u1(raw, at)
    return byte(raw, at + 1)
end

local function u2(raw, at)
    local a, b = byte(raw, at + 1, at + 2)
    return a * 256 + b
end

local function u4(raw, at)
    local a, b, c, d = byte(raw, at + 1, at + 4)
    return ((a * 256 + b) * 256 + c) * 256 + d
end

local function uN(raw, at, width)
    if width == 1 then
        return u1(raw, at)
    elseif width == 2 then
        return u2(raw, at)
    end
    return u4(raw, at)
end

------------------------------------------------------------------------------------------
-- Framing: a packet's length by its row, as qvtrace measures it.

local MOST_HEAD = 4  -- the longest head a row needs before its length is known

-- The length of the packet whose first bytes are `head` (of `available` in all).
local function measureHead(head, available)
    local first = u1(head, 0)
    local kind = byFirst[first]
    if kind == nil then
        return nil, 0, "broken"
    end
    local rule = kind.length
    if available < rule.head then
        return kind, rule.head, "waits"
    end
    local length
    if rule.form == "fixed" then
        length = rule.bytes
    elseif rule.form == "inFirst" then
        length = rule.bytes + math.floor(first / 16) + 1
    elseif rule.form == "count" or rule.form == "total" then
        local count = uN(head, rule.countAt, rule.countWidth)
        local total = rule.form == "total"
        length = total and count or rule.bytes + count
        if rule.most ~= 0 and count > rule.most then
            return kind, length, rule.oversize and "oversize" or "broken"
        end
        if total and count < rule.head then
            return kind, length, "broken"
        end
    else
        local command = byCode[u1(head, 1)]
        if command == nil then
            return kind, 0, "broken"
        end
        kind = command
        length = command.length.bytes
    end
    if available < length then
        return kind, length, "waits"
    end
    return kind, length, "whole"
end

local function measure(tvb, offset, available)
    return measureHead(tvb:raw(offset, math.min(available, MOST_HEAD)), available)
end

------------------------------------------------------------------------------------------
-- State: a conversation's two streams and its ports, as qvtrace keeps them.

local conversations = {}  -- by TCP stream index, on the first pass
local decoded = {}        -- what the first pass found, by packet key

local function freshPort()
    return {open = false, tin = 0, tout = 0, tsize = 0, rin = 0, rwin = 0, rsize = 0,
            openUnknown = false, countersUnknown = false}
end

local function freshStream()
    -- expected: the relative sequence number of the next byte; framed: the stream is cut
    -- at known packet boundaries.
    return {moduleBase = 0, moduleUnknown = false, fast = false, expected = nil,
            framed = true, lastFrame = nil}
end

local function freshConversation()
    return {stream = {[0] = freshStream(), [1] = freshStream()}, ports = {}, forgotten = false}
end

local function portOf(conv, n)
    local p = conv.ports[n]
    if p == nil then
        p = freshPort()
        -- After a gap, a port not seen since is not known.
        p.openUnknown = conv.forgotten
        p.countersUnknown = conv.forgotten
        conv.ports[n] = p
    end
    return p
end

local function forgetPorts(conv)
    conv.forgotten = true
    for _, p in pairs(conv.ports) do
        p.openUnknown = true
        p.countersUnknown = true
    end
end

local function wrap16(value)
    return value % 65536
end

------------------------------------------------------------------------------------------
-- Descriptions: what a packet shows, built as qvtrace's text and JSON Lines build it.

-- The names of a flag word: the named bits from the lowest, then the matching multi-bit
-- fields; and the bits that neither names.
local function namedFlags(value, names, bitFields)
    local items = {}
    local rest = value
    if names ~= nil then
        for i, name in ipairs(names) do
            local bitValue = 2 ^ (i - 1)
            if bit32.band(rest, bitValue) ~= 0 and name ~= "" then
                items[#items + 1] = name
                rest = bit32.band(rest, bit32.bnot(bitValue))
            end
        end
    end
    if bitFields ~= nil then
        for _, f in ipairs(bitFields) do
            if bit32.band(value, f.mask) == f.value then
                items[#items + 1] = f.name
                rest = bit32.band(rest, bit32.bnot(f.mask))
            end
        end
    end
    return items, rest
end

-- The text of a flag word: its names, then the rest in hex, joined by "|"; "0" when
-- nothing applies.
local function flagsText(value, names, bitFields)
    local items, rest = namedFlags(value, names, bitFields)
    if rest ~= 0 then
        items[#items + 1] = string.format("%x", rest)
    end
    if #items == 0 then
        return "0"
    end
    return table.concat(items, "|")
end

-- The value of a flag word as JSON Lines list it: its names, then each bit that has no
-- name as its number, joined by "|".
local function flagsValue(value, names, bitFields)
    local items, rest = namedFlags(value, names, bitFields)
    for i = 0, 31 do
        local bitValue = 2 ^ i
        if bit32.band(rest, bitValue) ~= 0 then
            items[#items + 1] = tostring(math.floor(bitValue))
        end
    end
    return table.concat(items, "|")
end

-- Bytes of text as qvtrace escapes them for a terminal: "\\" and "\\hh".
local function escapedText(bytes)
    local out = {}
    for i = 1, #bytes do
        local c = bytes:byte(i)
        if c < 0x20 or c > 0x7e then
            out[#out + 1] = string.format("\\%02x", c)
        elseif c == 0x5c then
            out[#out + 1] = "\\\\"
        else
            out[#out + 1] = string.char(c)
        end
    end
    return table.concat(out)
end

local function nameOf(names, code, unknown)
    local name = names[code + 1]
    if name ~= nil and name ~= "" then
        return name
    end
    if unknown ~= nil then
        return unknown
    end
    return "*" .. code .. "*"
end

-- A description being built: its text and its fields.
local function newDescription()
    return {text = {}, fields = {}}
end

local function gapText(d, text)
    d.text[#d.text + 1] = text
end

local function newLine(d)
    d.text[#d.text + 1] = "\n\t"
end

-- One field: `shown` its text, `value` its value in the tree, `at` and `width` its bytes.
local function addField(d, name, value, shown, bare, at, width)
    if not bare then
        d.text[#d.text + 1] = name .. "="
    end
    d.text[#d.text + 1] = shown
    -- Four slots a field, so that a packet's fields are one table however many.
    local fields = d.fields
    local n = #fields
    fields[n + 1], fields[n + 2], fields[n + 3], fields[n + 4] = name, value, at or -1, width or 0
end

local function padded(value, width)
    local text = tostring(value)
    if width ~= nil and #text < width then
        text = text .. string.rep(" ", width - #text)
    end
    return text
end

local function numberField(d, name, value, width, at, bytes)
    addField(d, name, value, padded(value, width), false, at, bytes)
end

-- Bytes as the characters of the same values (Latin-1), in UTF-8: the tree shows each
-- byte of a text from the network as the JSON Lines do.
local function latin1(bytes)
    if not bytes:find("[\128-\255]") then
        return bytes
    end
    return (bytes:gsub("[\128-\255]", function(c)
        local b = c:byte()
        return string.char(0xC0 + math.floor(b / 64), 0x80 + b % 64)
    end))
end

-- Text from the network: its bytes in the tree, escaped in the text.
local function textFieldOf(d, name, bytes, at, width)
    addField(d, name, latin1(bytes), escapedText(bytes), false, at, width)
end

-- The fields of a row, from the packet's bytes.
local function describeFields(d, kind, raw, offset)
    for _, f in ipairs(kind.fields) do
        if f.gap ~= nil then
            gapText(d, f.gap)
        end
        if f.line then
            newLine(d)
        end
        local at = offset + f.offset
        local value = uN(raw, at, f.width)
        if f.width == 4 and f.isSigned and value >= 2147483648 then
            value = value - 4294967296
        end
        if f.type == "number" then
            addField(d, f.name, value, padded(value, f.digits), f.bare, at, f.width)
        elseif f.type == "hex" then
            local shown = string.format("%0" .. f.digits .. "x", value)
            addField(d, f.name, value, shown, f.bare, at, f.width)
        elseif f.type == "real" then
            -- Two decimals, in the tree as in the text and the JSON Lines.
            local shown = string.format("%.2f", f.dividend / (value == 0 and 1 or value))
            addField(d, f.name, tonumber(shown), shown, f.bare, at, f.width)
        elseif f.type == "flags" then
            addField(d, f.name, flagsValue(value, f.names, f.bitFields),
                     flagsText(value, f.names, f.bitFields), f.bare, at, f.width)
        elseif f.type == "name" then
            local name = nameOf(f.names, value, f.unknown)
            addField(d, f.name, name, name, f.bare, at, f.width)
        end
    end
end

------------------------------------------------------------------------------------------
-- Decoders: the effects and the fields of each kind of packet.

local function complain(result, which, text)
    -- Two slots an item; most packets have none, and no table.
    local list = result.experts
    if not list then
        list = {}
        result.experts = list
    end
    list[#list + 1], list[#list + 2] = which, text
end

local function checkPort(result, conv, kind, n)
    if not kind.checksOpen then
        return
    end
    local p = portOf(conv, n)
    if not p.open and not p.openUnknown then
        complain(result, "closedPort", "Reference to closed port " .. n)
    end
end

-- The most frequent packet, its line made in one piece: count, the stream's counter and
-- the window.
local function decodeData(result, conv, side, n, kind, length, head, shown)
    local p = portOf(conv, n)
    local count = length - kind.length.bytes
    if side == 0 then
        p.tin = wrap16(p.tin + count)
        local txBytes = wrap16(p.tin - p.tout)
        if not p.countersUnknown and txBytes > p.tsize then
            complain(result, "window", "Client(" .. n .. ") Data window violation")
        end
        result.fields = {"count", count, -1, 0, "TIN", p.tin, -1, 0, "txBytes", txBytes, -1, 0}
        result.info = string.format("%s %s count=%-4d  TIN=%-5d  txBytes=%-4d", head, shown,
                                    count, p.tin, txBytes)
    else
        local window = wrap16(p.rwin - p.rin)
        p.rin = wrap16(p.rin + count)
        if not p.countersUnknown and count > window then
            complain(result, "window", "Server(" .. n .. ") Data window violation")
        end
        local available = window - count
        result.fields = {"count", count, -1, 0, "RIN", p.rin, -1, 0, "rxAvail", available, -1, 0}
        result.info = string.format("%s %s count=%-4d  RIN=%-5d  rxAvail=%-4d", head, shown,
                                    count, p.rin, available)
    end
    result.dataAt, result.dataLength = kind.length.bytes, count
end

local function decodeWindow(result, d, conv, side, n, raw, offset)
    local p = portOf(conv, n)
    local sequence = u2(raw, offset + 1)
    gapText(d, "         ")
    if side == 0 then
        local before = wrap16(p.rwin - p.rin)
        p.rwin = sequence
        local shown = wrap16(p.rwin - p.rin)
        if not p.countersUnknown and shown < before then
            complain(result, "window", "Client Window Sequence violation")
        end
        numberField(d, "RWIN", p.rwin, 5, offset + 1, 2)
        gapText(d, "  ")
        numberField(d, "rxAvail", shown)
    else
        local before = wrap16(p.tin - p.tout)
        p.tout = sequence
        local shown = wrap16(p.tin - p.tout)
        if not p.countersUnknown and shown > before then
            complain(result, "window", "Server Window Sequence violation")
        end
        numberField(d, "TOUT", p.tout, 5, offset + 1, 2)
        gapText(d, "  ")
        numberField(d, "txBytes", shown)
    end
end

local function applyCommand(result, conv, kind, n, raw, offset)
    if kind.effect == "open" then
        local openType = u1(raw, offset + 2)
        local responseCode = u1(raw, offset + 3)
        local m = u2(raw, offset + 4)
        if m >= PORT_COUNT then
            complain(result, "window", "Port number out of range")
            return
        end
        if responseCode ~= 0 then
            return
        end
        if openType <= 2 then
            local p = portOf(conv, m)
            p.open = true
            p.openUnknown = false
        elseif openType <= 4 then
            conv.ports[m] = freshPort()
        end
    elseif kind.effect == "buffer" then
        local p = portOf(conv, n)
        p.rsize = u2(raw, offset + 2)
        p.tsize = u2(raw, offset + 4)
    end
end

local function versionText(raw, at)
    return u1(raw, at) .. "." .. u1(raw, at + 1)
end

local function describeIdBody(d, raw, offset, total)
    local idType = u1(raw, offset + 1)
    if idType == 1 then
        if total >= 8 then
            newLine(d)
            for i, name in ipairs({"vendor", "product", "hardware", "opsys"}) do
                if i > 1 then
                    gapText(d, "   ")
                end
                numberField(d, name, u1(raw, offset + 3 + i), nil, offset + 3 + i, 1)
            end
        end
        if total >= 12 then
            newLine(d)
            local hard, soft = versionText(raw, offset + 8), versionText(raw, offset + 10)
            addField(d, "hardVersion", hard, hard, false, offset + 8, 2)
            gapText(d, "   ")
            addField(d, "softVersion", soft, soft, false, offset + 10, 2)
            local length = total - 12
            local bytes = raw:sub(offset + 13, offset + 12 + length)
            local zero = bytes:find("\0", 1, true)
            if zero ~= nil then
                bytes = bytes:sub(1, zero - 1)
            end
            newLine(d)
            textFieldOf(d, "description", bytes, offset + 12, #bytes)
        end
    elseif idType == 2 and total >= 12 then
        newLine(d)
        numberField(d, "ports", u2(raw, offset + 4), nil, offset + 4, 2)
        gapText(d, "   ")
        numberField(d, "groups", u2(raw, offset + 6), nil, offset + 6, 2)
        gapText(d, "   ")
        local capabilities = u4(raw, offset + 8)
        addField(d, "capabilities", capabilities, string.format("%04x", capabilities),
                 false, offset + 8, 4)
    end
end

-- Decodes the whole packet of `kind` and `length` at `offset`; returns what it shows.
local function decodePacket(conv, side, raw, offset, kind, length)
    local stream = conv.stream[side]
    -- Every member at once, so that the record is made in one piece.
    local result = {side = side, offset = offset, length = length, port = false,
                    moduleUnknown = false, cmd = false, module = false, info = false,
                    fields = false, dataAt = false, dataLength = false, experts = false}
    local d = newDescription()
    local port = nil
    if kind.hasPort then
        port = stream.moduleBase + u1(raw, offset) % 16
        checkPort(result, conv, kind, port)
    end
    result.port = port
    result.moduleUnknown = stream.moduleUnknown
    local name, shown = kind.name, kind.shown or kind.name
    if side == 1 and kind.serverName ~= nil then
        name, shown = kind.serverName, kind.serverShown or kind.serverName
    end
    result.cmd = name
    local head = side == 0 and "Client" or "Server"
    if port ~= nil then
        if stream.moduleUnknown then
            head = head .. "(?+" .. (port - stream.moduleBase) .. ")"
        else
            head = head .. "(" .. port .. ")"
        end
    end
    local decoder = kind.decoder
    if decoder == "data" then
        decodeData(result, conv, side, port, kind, length, head, shown)
        result.module = math.floor(stream.moduleBase / PORTS_PER_MODULE)
        return result
    elseif decoder == "window" then
        decodeWindow(result, d, conv, side, port, raw, offset)
    elseif decoder == "command" then
        applyCommand(result, conv, kind, port, raw, offset)
        describeFields(d, kind, raw, offset)
    elseif decoder == "moduleSelect" then
        local module = u1(raw, offset) % 16
        if module == 8 then
            module = u1(raw, offset + 1)
        end
        if module * PORTS_PER_MODULE + 15 >= PORT_COUNT then
            return nil
        end
        stream.moduleBase = module * PORTS_PER_MODULE
        stream.moduleUnknown = false
        gapText(d, " range ")
        addField(d, "low", stream.moduleBase, tostring(stream.moduleBase), true)
        gapText(d, " - ")
        addField(d, "high", stream.moduleBase + 15, tostring(stream.moduleBase + 15),
                 true)
    elseif decoder == "idResponse" then
        describeFields(d, kind, raw, offset)
        describeIdBody(d, raw, offset, length)
    elseif decoder == "kme" then
        describeFields(d, kind, raw, offset)
        local reqType = u1(raw, offset + 2)
        local carries
        if side == 0 then
            carries = reqType == 2 or reqType == 3 or reqType == 4
        else
            carries = reqType == 1 or reqType == 3 or reqType == 4
        end
        if carries then
            local size = u2(raw, offset + 10)
            result.dataAt, result.dataLength = offset + 12, size < 128 and size or 128
        end
    elseif decoder == "debug" then
        result.dataAt, result.dataLength = offset + kind.length.bytes, length - kind.length.bytes
    elseif decoder == "reset" then
        newLine(d)
        local count = length - kind.length.bytes
        local bytes = raw:sub(offset + kind.length.bytes + 1, offset + length)
        textFieldOf(d, "reason", bytes, offset + kind.length.bytes, count)
    else
        describeFields(d, kind, raw, offset)
    end
    result.module = math.floor(stream.moduleBase / PORTS_PER_MODULE)
    result.info = (head .. " " .. shown .. table.concat(d.text)):gsub("\n\t", " ")
    result.fields = d.fields
    return result
end

------------------------------------------------------------------------------------------
-- Display

local function showExperts(item, list)
    if not list then
        return
    end
    for i = 1, #list, 2 do
        item:add_proto_expert_info(experts[list[i]], list[i + 1])
    end
end

local function show(result, tvb, pinfo, tree)
    local range = tvb(result.offset, result.length)
    local item = tree:add(quorvane, range, "Quorvane: " .. result.info)
    if result.fast then
        item:add(pf.from, range, result.side == 0 and "client" or "server")
        item:add(pf.length, range, result.length)
        item:add(pf.text, range, result.info)
        showExperts(item, result.experts)
        return
    end
    local first = tvb(result.offset, 1)
    item:add(pf.kind, first)
    item:add(pf.cmd, range, result.cmd)
    item:add(pf.from, range, result.side == 0 and "client" or "server")
    if result.port then
        if result.moduleUnknown then
            item:add(pf.portInModule, first, result.port % 16)
        else
            item:add(pf.port, first, result.port)
        end
    end
    if not result.moduleUnknown then
        item:add(pf.module, range, result.module)
    end
    local fields = result.fields
    for i = 1, #fields, 4 do
        local protoField, value, at, width = fieldsByName[fields[i]], fields[i + 1],
                                             fields[i + 2], fields[i + 3]
        if at >= 0 and width > 0 then
            item:add(protoField, tvb(at, width), value)
        else
            item:add(protoField, range, value)
        end
    end
    if result.dataLength and result.dataLength > 0 then
        item:add(pf.data, tvb(result.dataAt, result.dataLength))
    end
    item:add(pf.text, range, result.info)
    showExperts(item, result.experts)
end

------------------------------------------------------------------------------------------
-- The dissector: each TCP payload framed into packets across segments.

-- The terminal server's side is the one on the port the dissector was found by.
local function sideOf(pinfo)
    local port = pinfo.match_uint
    if port == nil or port == 0 then
        port = quorvane.prefs.port
    end
    return pinfo.src_port == port and 1 or 0
end

local function conversationOf(pinfo)
    local index = tcpStream()
    local key = index ~= nil and index.value or -1
    local conv = conversations[key]
    if conv == nil then
        conv = freshConversation()
        conversations[key] = conv
    end
    return conv
end

-- The packet in hand, on the first pass; what it showed, on the others.
local callKey, callIndex, lastInfo = 0, 0, {}
local PACKETS_A_CALL = 2 ^ 20  -- more than a call can hand over: packets have a byte at least
local callConversation, callSide, callTree = nil, 0, true

-- What the first pass found of each segment, by frame and side: bytes missing in front of
-- it, a copy of bytes already seen, or bytes that do not frame into whole packets.
local segments = {}

local function sideName(side)
    return side == 0 and "client" or "server"
end

-- Whether the bytes frame into whole valid packets up to their end.
local function framesWhole(tvb)
    local at, length = 0, tvb:len()
    while at < length do
        local _, packetLength, status = measure(tvb, at, length - at)
        if status ~= "whole" then
            return false
        end
        at = at + packetLength
    end
    return true
end

-- The first pass's look at a segment: a stream seen without its beginning, bytes missing
-- in front of it, or a copy of what was seen. A stream whose framing is not known decodes
-- again from the first segment that holds whole packets, as qvtrace resynchronises.
local function checkSegment(conv, side, tvb, pinfo)
    local stream = conv.stream[side]
    local seqField, lenField = tcpSeq(), tcpLen()
    if seqField == nil or lenField == nil then
        return {}
    end
    local seq, len = seqField.value, lenField.value
    local seen = {}
    if stream.expected == nil then
        local complete = tcpCompleteness()
        local handshake = side == 0 and 1 or 2
        if complete == nil or bit32.band(complete.value, handshake) == 0 then
            -- The connection began before the capture: nothing it set is known.
            forgetPorts(conv)
            stream.moduleUnknown = true
            stream.framed = false
        end
        stream.expected = seq
    end
    if seq > stream.expected then
        seen.missing = seq - stream.expected
        forgetPorts(conv)
        stream.moduleUnknown = true
        stream.framed = false
    elseif len > 0 and seq + len <= stream.expected then
        seen.copy = true
    end
    if seq + len > stream.expected then
        stream.expected = seq + len
    end
    if not seen.copy and not stream.framed then
        if framesWhole(tvb) then
            stream.framed = true
            seen.from = seq
        else
            seen.unframed = true
        end
    end
    return seen
end

-- A segment the first pass did not decode, and the note of bytes missing before it.
local function showSegment(seen, side, tvb, pinfo, tree)
    local name = side == 0 and "Client" or "Server"
    local item = nil
    local info = nil
    if seen.copy then
        info = name .. " bytes seen before"
    elseif seen.unframed then
        info = name .. " bytes not decoded: the stream's packet boundaries are not known"
    end
    if info ~= nil then
        item = tree:add(quorvane, tvb(), info)
        item:add(pf.from, tvb(), sideName(side))
        pinfo.cols.info = info
    end
    if seen.missing ~= nil then
        item = item or tree:add(quorvane, tvb(), name .. " stream")
        item:add_proto_expert_info(experts.gap, seen.missing .. " bytes missing from the " ..
                                   sideName(side) .. " stream")
    end
    if seen.from ~= nil then
        (item or tree:add(quorvane, tvb(), name .. " stream")):append_text(
            ", decoded from byte " .. seen.from)
    end
    return info ~= nil
end

-- What the last length asked for found: the packet's row, its status and its first bytes.
-- The packet that the framing hands over next is that one.
local measuredKind, measuredStatus, measuredHead = nil, nil, nil

local function pduLength(tvb, pinfo, offset)
    local available = tvb:len() - offset
    local head = tvb:raw(offset, math.min(available, MOST_HEAD))
    local kind, length, status = measureHead(head, available)
    measuredKind, measuredStatus, measuredHead = kind, status, head
    if status == "waits" then
        return length
    end
    if status ~= "whole" then
        -- What cannot be framed is one piece to the end of what is in hand.
        return available
    end
    return length
end

local function dissectPdu(tvb, pinfo, tree)
    local length = tvb:len()
    callIndex = callIndex + 1
    local key = callKey + callIndex
    local result = decoded[key]
    if result == nil and not pinfo.visited then
        local conv, side = callConversation, callSide
        local stream = conv.stream[side]
        local kind, status = measuredKind, measuredStatus
        if not stream.fast and status == "whole" then
            -- A data packet's contents are shown from the packet's own bytes; its head is
            -- all its decoder reads.
            local raw = kind.decoder == "data" and measuredHead or tvb:raw(0, length)
            result = decodePacket(conv, side, raw, 0, kind, length)
        end
        if result == nil then
            -- A packet that breaks the framing: the stream goes on as raw chunks, as
            -- qvtrace passes it on.
            local name = side == 0 and "Client" or "Server"
            result = {fast = true, side = side, offset = 0, length = length,
                      info = name .. " Fast Packet Data"}
            if not stream.fast then
                complain(result, "decodeError", name .. " Decode error")
            end
            stream.fast = true
        end
        decoded[key] = result
    end
    if result == nil then
        return length
    end
    -- Without a tree (tshark's summary lines) there is nothing to add to.
    if callTree then
        show(result, tvb, pinfo, tree)
    end
    lastInfo[#lastInfo + 1] = result.info
    return length
end

function quorvane.dissector(tvb, pinfo, tree)
    if tvb:len() == 0 then
        return 0
    end
    -- A segment that ends a reassembled packet and begins another calls twice.
    local again = tostring(pinfo.cols.protocol) == "Quorvane"
    pinfo.cols.protocol = "Quorvane"
    callIndex = 0
    lastInfo = {}
    -- A segment is looked at once, the first time its own bytes come (a packet that it
    -- ends comes again with the segments before it).
    local side = sideOf(pinfo)
    callSide = side
    -- A tree that holds no item is none: nothing is shown, only the columns.
    callTree = tree.text ~= nil
    if not pinfo.visited then
        callConversation = conversationOf(pinfo)
    end
    local lenField = tcpLen()
    local own = lenField ~= nil and lenField.value == tvb:len()
    -- A frame's packets by the call that hands them over: its own segment's, or those that
    -- it ends with the segments before it.
    callKey = (pinfo.number * 2 + (own and 0 or 1)) * PACKETS_A_CALL
    local segmentKey = pinfo.number * 2 + side
    local seen = segments[segmentKey]
    if seen == nil and own and not pinfo.visited then
        local conv = callConversation
        if conv.stream[side].lastFrame ~= pinfo.number then
            conv.stream[side].lastFrame = pinfo.number
            seen = checkSegment(conv, side, tvb, pinfo)
            segments[segmentKey] = seen
        end
    end
    if seen ~= nil and own and showSegment(seen, side, tvb, pinfo, tree) then
        return tvb:len()
    end
    dissect_tcp_pdus(tvb, tree, 1, pduLength, dissectPdu)
    if #lastInfo > 0 then
        local info = table.concat(lastInfo, "; ")
        if again then
            pinfo.cols.info:append("; " .. info)
        else
            pinfo.cols.info = info
        end
    end
    return tvb:len()
end

function quorvane.init()
    conversations = {}
    decoded = {}
    segments = {}
end

local registeredPort = nil

local function register()
    local tcpPorts = DissectorTable.get("tcp.port")
    if registeredPort ~= nil then
        tcpPorts:remove(registeredPort, quorvane)
    end
    registeredPort = quorvane.prefs.port
    tcpPorts:add(registeredPort, quorvane)
end

function quorvane.prefs_changed()
    register()
end

register()
