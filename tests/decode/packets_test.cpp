// The packet-kind table: which row each first byte and command code finds, the rows'
// consistency, and the lengths the rows' rules give.
#include "decode/packets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode/decoder.h"
#include "support/harness.h"

namespace {

// The ranges run from 0x00 to 0xFF without a gap, so each of the 256 first bytes is looked up
// exactly once. A byte added to or taken from a row in the table therefore fails here under its
// own number.
TEST(Packets, FirstBytesFindTheirRows) {
    static const struct {
        int first;
        int last;
        const char *name;  // none: no packet begins with these bytes
        // Gap rows carry FAMILY_COUNT only as a filler, since the loop moves on before it compares
        // the family.
        PacketFamily family;
    } ranges[] = {
        {0x00, 0x9F, "WRITE data", FAMILY_DATA},      {0xA0, 0xAF, "Window Packet", FAMILY_WINDOW},
        {0xB0, 0xBF, "Command", FAMILY_COMMAND},      {0xC0, 0xCF, "Event", FAMILY_EVENT},
        {0xD0, 0xEF, nullptr, FAMILY_COUNT},          {0xF0, 0xF8, "Module select", FAMILY_SPECIAL},
        {0xF9, 0xFA, nullptr, FAMILY_COUNT},          {0xFB, 0xFB, "ID Request", FAMILY_SPECIAL},
        {0xFC, 0xFC, "ID Response", FAMILY_SPECIAL},  {0xFD, 0xFD, "KME packet", FAMILY_SPECIAL},
        {0xFE, 0xFE, "Debug packet", FAMILY_SPECIAL}, {0xFF, 0xFF, "Reset Packet", FAMILY_SPECIAL},
    };
    for (const auto &r : ranges) {
        for (int first = r.first; first <= r.last; first++) {
            const PacketKind *kind = kindOfFirst(static_cast<unsigned char>(first));
            if (r.name == nullptr) {
                EXPECT_EQ(kind, nullptr) << "first byte " << first;
                continue;
            }
            // This has to be a fatal check, because the lines below dereference kind.
            ASSERT_NE(kind, nullptr) << "first byte " << first;
            EXPECT_STREQ(kind->name, r.name) << "first byte " << first;
            EXPECT_EQ(kind->family, r.family) << "first byte " << first;
            // A lookup by first byte yields the general row. Byte 0xB1 finds "Command" with code
            // -1, while rows with a code of 0 or more are found through commandKind.
            EXPECT_EQ(kind->code, -1) << "first byte " << first;
        }
    }
}

// familyNames is indexed by the enum value, so order matters. A family added before FAMILY_COUNT
// leaves a null at the end of expected, and a real name for it then fails until it is listed here.
TEST(Packets, FamilyNames) {
    static const char *const expected[FAMILY_COUNT] = {"data", "window", "command", "event",
                                                       "special"};
    for (int family = 0; family < FAMILY_COUNT; family++)
        EXPECT_STREQ(familyNames[family], expected[family]) << "family " << family;
}

// Every row's fields lie inside a packet of its least length, end before the last entry
// and say how they are shown; command rows are reached by their code and no other way.
TEST(Packets, RowsAreConsistent) {
    for (int i = 0; i < packetKindCount; i++) {
        const PacketKind &kind = packetKinds[i];
        std::string row = kind.name;
        if (kind.code >= 0) {
            // Comparing addresses also catches duplicates: of two rows with the same code,
            // commandKind can return only one.
            EXPECT_EQ(commandKind(static_cast<unsigned char>(kind.code)), &kind) << row;
            EXPECT_EQ(kind.family, FAMILY_COMMAND) << row;
            EXPECT_EQ(kind.decoder, DECODE_COMMAND) << row;
            EXPECT_EQ(kind.length.form, LENGTH_FIXED) << row;
        } else {
            for (int first = kind.first; first <= kind.last; first++)
                EXPECT_EQ(kindOfFirst(static_cast<unsigned char>(first)), &kind) << row;
        }
        // The least length is the whole packet for a fixed row and the head otherwise. A row
        // measured by its command code counts 2, the first byte and the code.
        int least = kind.length.form == LENGTH_FIXED ? kind.length.bytes : kind.length.head;
        if (kind.length.form == LENGTH_COMMAND)
            least = 2;
        // The last entry must stay unnamed, because the loop below stops only at a null name.
        EXPECT_EQ(kind.fields[MAX_PACKET_FIELDS - 1].name, nullptr) << row;
        for (const PacketField *f = kind.fields; f->name != nullptr; f++) {
            EXPECT_TRUE(f->width == 1 || f->width == 2 || f->width == 4) << row << " " << f->name;
            // A field may end exactly at the least length: 2 bytes at offset 2 fit a packet of 4
            // but not one of 3.
            EXPECT_LE(f->offset + f->width, least) << row << " " << f->name;
            EXPECT_NE(f->type, FIELD_TEXT) << row << " " << f->name;
            if (f->type == FIELD_FLAGS || f->type == FIELD_NAME) {
                EXPECT_NE(f->names, nullptr) << row << " " << f->name;
            }
            if (f->type == FIELD_REAL) {
                EXPECT_NE(f->dividend, 0) << row << " " << f->name;
            }
        }
    }
}

TEST(Packets, LengthsByTheRows) {
    static const struct {
        const char *name;
        const char *bytes;  // the bytes in hand
        Measure measure;
        // For a waiting packet this is the number of bytes needed so far, which may be just the
        // head. Count 0x1067 is 4199 and gives 3 + 4199 = 4202, while 0x1068 gives 4203 and is
        // oversize.
        int length;
        const char *row;  // the row that measured it
    } cases[] = {
        {"data of one byte", "00", MEASURE_WAITS, 2, "WRITE data"},
        {"data of eight bytes", "75 01 02 03 04 05 06 07 08", MEASURE_WHOLE, 9, "WRITE data"},
        {"8-bit count waits for 3 bytes", "83 00", MEASURE_WAITS, 3, "WRITE data"},
        {"8-bit count of 0", "83 00 ff", MEASURE_WHOLE, 2, "WRITE data"},
        {"16-bit count of 4199", "90 10 67 00", MEASURE_WAITS, 4202, "WRITE data"},
        {"16-bit count of 4200", "90 10 68 00", MEASURE_OVERSIZE, 4203, "WRITE data"},
        {"window", "a1 00", MEASURE_WAITS, 3, "Window Packet"},
        {"command waits for its code", "b1", MEASURE_WAITS, 2, "Command"},
        {"command by its code", "b1 0b 00 00 00 01", MEASURE_WHOLE, 6, "Open Response"},
        {"undefined command", "b1 29", MEASURE_BROKEN, 0, "Command"},
        {"event", "c1 00 00 00", MEASURE_WHOLE, 4, "Event"},
        {"module select", "f2", MEASURE_WHOLE, 1, "Module select"},
        {"module select by the next byte", "f8", MEASURE_WAITS, 2, "Module select"},
        {"ID Response of 1000", "fc 00 03 e8", MEASURE_WAITS, 1000, "ID Response"},
        {"ID Response of 1001", "fc 00 03 e9", MEASURE_BROKEN, 1001, "ID Response"},
        {"ID Response shorter than its head", "fc 00 00 03", MEASURE_BROKEN, 3, "ID Response"},
        {"debug of 200", "fe 00 00 c8", MEASURE_WAITS, 204, "Debug packet"},
        {"debug of 201", "fe 00 00 c9", MEASURE_BROKEN, 205, "Debug packet"},
        {"reset of 0", "ff 00", MEASURE_WHOLE, 2, "Reset Packet"},
    };
    for (const auto &c : cases) {
        Bytes bytes = hexBytes(c.bytes);
        const PacketKind *kind = kindOfFirst(bytes[0]);
        ASSERT_NE(kind, nullptr) << c.name;
        int length = 0;
        // kind goes in by address because measuring may replace it: "b1 0b" starts at "Command"
        // and ends at "Open Response", but "b1 29" stays at "Command".
        Measure measure =
            measurePacket(&kind, bytes.data(), static_cast<int>(bytes.size()), &length);
        EXPECT_EQ(measure, c.measure) << c.name;
        // A broken case listed with length 0 has its length left unchecked; broken cases with
        // another length, such as 1001, are still compared.
        if (c.measure != MEASURE_BROKEN || c.length != 0) {
            EXPECT_EQ(length, c.length) << c.name;
        }
        EXPECT_STREQ(kind->name, c.row) << c.name;
    }
}

}  // namespace
