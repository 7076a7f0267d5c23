// Writes the dissector for Wireshark: the hand-written Lua of TEMPLATE with its line
// "-- TABLES --" replaced by the packet-kind and name tables of qvtrace's decoders, as
// Lua, so that the two never disagree:
//
//   dissector_tables TEMPLATE OUT.lua
//
// The rows keep the names the C++ table gives them; the dissector reads them as they are.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "decode/names.h"
#include "decode/packets.h"
#include "decode/stream.h"
#include "frame/settings.h"

namespace {

// Turns C text into a Lua string literal. Control bytes and bytes from 0x7f up become decimal
// escapes, so the generated file gets only printable ASCII from the tables. The text must not be
// null; callers test optional names before passing them here.
std::string quoted(const char *text) {
    std::string s = "\"";
    for (const char *p = text; *p != '\0'; p++) {
        // Without the unsigned cast, a byte such as 0xB5 could be negative where char is signed:
        // it would pass the test for control bytes and print with a minus sign instead of as \181.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            // Lua reads up to three decimal digits after the backslash, so the escape is padded to
            // three. A newline followed by the character 1 gives \0101, which Lua reads as byte 10
            // and then "1"; an unpadded \101 would be the letter e.
            snprintf(escaped, sizeof escaped, "\\%03d", c);
            s += escaped;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

// Indexes the same array that tables() writes out as the Lua familyNames, so a row's family string
// equals one of its entries. The value must be below FAMILY_COUNT.
const char *familyName(PacketFamily family) {
    return familyNames[family];
}

const char *lengthForm(LengthForm form) {
    switch (form) {
        case LENGTH_FIXED:
            return "fixed";
        case LENGTH_IN_FIRST:
            return "inFirst";
        case LENGTH_COUNT:
            return "count";
        case LENGTH_TOTAL:
            return "total";
        case LENGTH_COMMAND:
            return "command";
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets a
    // compiler warn when an enumerator is added without a word for it.
    return "?";
}

const char *decoderName(PacketDecoder decoder) {
    switch (decoder) {
        case DECODE_FIELDS:
            return "fields";
        case DECODE_COMMAND:
            return "command";
        case DECODE_DATA:
            return "data";
        case DECODE_WINDOW:
            return "window";
        case DECODE_MODULE_SELECT:
            return "moduleSelect";
        case DECODE_ID_RESPONSE:
            return "idResponse";
        case DECODE_KME:
            return "kme";
        case DECODE_DEBUG:
            return "debug";
        case DECODE_RESET:
            return "reset";
    }
    return "?";
}

const char *effectName(CommandEffect effect) {
    switch (effect) {
        case EFFECT_NONE:
            return "none";
        case EFFECT_OPEN:
            return "open";
        case EFFECT_BUFFER:
            return "buffer";
        case EFFECT_BAUD:
            return "baud";
    }
    return "?";
}

const char *typeName(FieldType type) {
    switch (type) {
        case FIELD_NUMBER:
            return "number";
        case FIELD_HEX:
            return "hex";
        case FIELD_REAL:
            return "real";
        case FIELD_FLAGS:
            return "flags";
        case FIELD_NAME:
            return "name";
        case FIELD_TEXT:
            return "text";
    }
    return "?";
}

// Name lists and bit-field lists, each written once and referred to by its variable.
std::map<const void *, std::string> listNames;
// Lua declarations gathered as a side effect of nameList() and bitFieldList(); tables() puts them
// ahead of the rows that refer to them.
std::string lists;

// The order fixes the variable numbers: with distinct arrays, mstatNames becomes names1 and
// kmeRequestNames names19. A list left out here is still declared when a field first refers to it,
// but its number then depends on the order of the rows.
const char *const *const namedLists[] = {
    mstatNames,
    estatNames,
    oflagNames,
    cflagNames,
    iflagNames,
    xflagNames,
    pcvectNames,
    openTypeNames,
    openResponseNames,
    lineErrorRequestNames,
    lineErrorResponseNames,
    portTypeNames,
    brgTypeNames,
    availRequestNames,
    availResponseNames,
    availStatusNames,
    flushNames,
    idTypeNames,
    kmeRequestNames,
};

// Returns the Lua variable for a list, declaring it on first sight. Lists are told apart by
// address, not content, and end at a null pointer. Lua counts from 1, so the name at C++ index 0
// is at index 1 in the Lua table.
std::string nameList(const char *const *names) {
    auto found = listNames.find(names);
    if (found != listNames.end())
        return found->second;
    std::string variable = "names" + std::to_string(listNames.size() + 1);
    listNames[names] = variable;
    lists += "local " + variable + " = {";
    for (int i = 0; names[i] != nullptr; i++)
        lists += (i > 0 ? ", " : "") + quoted(names[i]);
    lists += "}\n";
    return variable;
}

// Works as nameList() does and draws on the same counter, so after 19 name lists the first
// bit-field list is bitFields20. An entry with mask 0 ends the list.
std::string bitFieldList(const BitField *fields) {
    auto found = listNames.find(fields);
    if (found != listNames.end())
        return found->second;
    std::string variable = "bitFields" + std::to_string(listNames.size() + 1);
    listNames[fields] = variable;
    lists += "local " + variable + " = {";
    for (const BitField *f = fields; f->mask != 0; f++) {
        char entry[128];
        snprintf(entry, sizeof entry, "%s{mask = 0x%x, value = 0x%x, name = %s}",
                 f == fields ? "" : ", ", f->mask, f->value, quoted(f->name).c_str());
        lists += entry;
    }
    lists += "}\n";
    return variable;
}

// Builds one field's Lua table. Optional keys are written only when set, since a missing key reads
// as nil in Lua, which counts as false. A field with names or bit fields may also add a
// declaration to the shared lists.
std::string field(const PacketField &f) {
    std::string s = "{name = " + quoted(f.name);
    s += ", offset = " + std::to_string(f.offset) + ", width = " + std::to_string(f.width);
    s += ", type = \"" + std::string(typeName(f.type)) + "\"";
    if (f.isSigned)
        s += ", isSigned = true";
    if (f.bare)
        s += ", bare = true";
    if (f.digits != 0)
        s += ", digits = " + std::to_string(f.digits);
    if (f.names != nullptr)
        s += ", names = " + nameList(f.names);
    if (f.bitFields != nullptr)
        s += ", bitFields = " + bitFieldList(f.bitFields);
    if (f.unknown != nullptr)
        s += ", unknown = " + quoted(f.unknown);
    if (f.dividend != 0) {
        char number[64];
        // Seventeen significant digits bring a double back exactly when Lua reads it;
        // std::to_string would keep only six decimals.
        snprintf(number, sizeof number, "%.17g", f.dividend);
        s += std::string(", dividend = ") + number;
    }
    if (f.gap != nullptr)
        s += ", gap = " + quoted(f.gap);
    if (f.line)
        s += ", line = true";
    return s + "}";
}

// Builds one row of packetKinds, including its length rule and its fields. Unlike the optional
// names, hasPort and checksOpen are written even when false.
std::string kind(const PacketKind &k) {
    std::string s = "  {name = " + quoted(k.name);
    if (k.shown != nullptr)
        s += ", shown = " + quoted(k.shown);
    if (k.serverName != nullptr)
        s += ", serverName = " + quoted(k.serverName);
    if (k.serverShown != nullptr)
        s += ", serverShown = " + quoted(k.serverShown);
    s += ", family = \"" + std::string(familyName(k.family)) + "\"";
    s += ", first = " + std::to_string(k.first) + ", last = " + std::to_string(k.last);
    s += ", code = " + std::to_string(k.code);
    const LengthRule &r = k.length;
    s += ",\n   length = {form = \"" + std::string(lengthForm(r.form)) + "\"";
    s += ", bytes = " + std::to_string(r.bytes) + ", countAt = " + std::to_string(r.countAt);
    s += ", countWidth = " + std::to_string(r.countWidth) + ", head = " + std::to_string(r.head);
    s += ", most = " + std::to_string(r.most) + (r.oversize ? ", oversize = true" : "") + "}";
    s += ",\n   hasPort = " + std::string(k.hasPort ? "true" : "false");
    s += ", checksOpen = " + std::string(k.checksOpen ? "true" : "false");
    s += ", decoder = \"" + std::string(decoderName(k.decoder)) + "\"";
    s += ", effect = \"" + std::string(effectName(k.effect)) + "\"";
    s += ",\n   fields = {";
    // The fields end at an entry with a null name, so a kind without fields still needs an array
    // holding that entry.
    for (int i = 0; k.fields[i].name != nullptr; i++)
        s += (i > 0 ? ",\n             " : "") + field(k.fields[i]);
    return s + "}}";
}

// Reads the file whole. *ok tells a file that could not be opened from an empty one, as both
// return empty text.
std::string readFile(const char *path, bool *ok) {
    std::string text;
    FILE *in = fopen(path, "r");
    *ok = in != nullptr;
    if (in == nullptr)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    fclose(in);
    return text;
}

std::string tables() {
    // The lists in the order of names.h, so that their variables keep their numbers.
    for (const char *const *names : namedLists)
        nameList(names);
    bitFieldList(oflagFields);
    bitFieldList(cflagFields);
    std::string rows;
    // The rows must be built before the lists are copied into the result, because kind() can still
    // add declarations. A list added after that copy would be missing from the output, and its
    // variable would be nil in Lua.
    for (int i = 0; i < packetKindCount; i++)
        rows += kind(packetKinds[i]) + (i + 1 < packetKindCount ? ",\n" : "\n");
    std::string s = "-- Generated from qvtrace's packet-kind and name tables.\n" + lists;
    s += "local familyNames = {";
    for (int f = 0; f < FAMILY_COUNT; f++)
        s += (f > 0 ? ", " : "") + quoted(familyNames[f]);
    s += "}\n";
    s += "local PORTS_PER_MODULE = " + std::to_string(PORTS_PER_MODULE) + "\n";
    s += "local PORT_COUNT = " + std::to_string(PORT_COUNT) + "\n";
    s += "local packetKinds = {\n" + rows + "}\n";
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dissector_tables TEMPLATE OUT.lua\n");
        return 2;
    }
    bool ok = false;
    std::string text = readFile(argv[1], &ok);
    // The marker includes its newline, and the text from tables() ends with one, so the template
    // line after it still starts on a line of its own.
    const std::string marker = "-- TABLES --\n";
    size_t at = text.find(marker);
    if (!ok || at == std::string::npos) {
        fprintf(stderr, "dissector_tables: %s holds no line \"-- TABLES --\"\n", argv[1]);
        return 1;
    }
    text.replace(at, marker.size(), tables());
    // Opened only once the template has been read and its marker found, so a bad template leaves
    // an existing output file untouched.
    FILE *file = fopen(argv[2], "w");
    if (file == nullptr) {
        perror(argv[2]);
        return 1;
    }
    fputs(text.c_str(), file);
    // Buffered text may reach the disk only at the close, so a full disk can show up here and turn
    // into exit status 1.
    return fclose(file) == 0 ? 0 : 1;
}
