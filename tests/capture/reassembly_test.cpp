// TCP reassembly: scenarios of segments, acks and ends with the exact bytes and gaps that
// come out, and a long shuffled stream with retransmissions and lost segments.
#include "capture/reassembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The scenarios give positions in terms of W, but some expected texts hold plain numbers worked
// out for a window of 65536: "gap 65526" is W + 2 - 12. Another window size needs those texts
// changed too.
constexpr uint32_t W = REASSEMBLY_WINDOW;

// What a direction hands on, as text: runs of bytes (adjacent calls joined) and
// "gap N", separated by '|'. A run of 16 or more equal bytes reads "[x*N]"; a call with
// no bytes or a gap of 0 shows as "empty" or "gap 0".
struct Recording {
    // An item with gap set is printed as it stands, and bytes coming after it start a new run.
    // Calls without bytes are stored this way too, so they stay visible instead of vanishing in a
    // join.
    struct Item {
        bool gap;
        std::string bytes;
        uint64_t missing;
    };
    std::vector<Item> items;
    uint64_t total = 0;  // bytes and gap bytes so far
    // Kept for comparing addresses, to tell whether the sink got the caller's buffer or a copy. It
    // may dangle once the call is over, so it must not be read through.
    const unsigned char *lastBytes = nullptr;

    // The lambdas capture nothing and find the recording through context. The recording must
    // therefore stay at the same address for as long as the sink is used.
    ReassemblySink sink() {
        ReassemblySink s;
        s.context = this;
        s.bytes = [](void *context, const unsigned char *bytes, int length) {
            auto *r = static_cast<Recording *>(context);
            r->lastBytes = bytes;
            // No scenario expects the word "empty", so a call without bytes fails the comparison.
            // It adds nothing to total.
            if (length <= 0) {
                r->items.push_back({true, "empty", 0});
                return;
            }
            if (r->items.empty() || r->items.back().gap)
                r->items.push_back({false, "", 0});
            r->items.back().bytes.append(reinterpret_cast<const char *>(bytes),
                                         static_cast<size_t>(length));
            r->total += static_cast<uint64_t>(length);
        };
        s.gap = [](void *context, uint32_t missing) {
            auto *r = static_cast<Recording *>(context);
            r->items.push_back({true, "gap " + std::to_string(missing), missing});
            r->total += missing;
        };
        return s;
    }

    // Shortening long runs keeps window-sized results readable. Six different letters followed by
    // 65532 times 'x' come out as "klmnop[x*65532]"; 15 equal bytes are still written in full.
    std::string text() const {
        std::string out;
        for (const Item &item : items) {
            if (!out.empty())
                out += '|';
            if (item.gap) {
                out += item.bytes;
                continue;
            }
            for (size_t i = 0; i < item.bytes.size();) {
                size_t run = 1;
                while (i + run < item.bytes.size() && item.bytes[i + run] == item.bytes[i])
                    run++;
                if (run >= 16)
                    out += "[" + std::string(1, item.bytes[i]) + "*" + std::to_string(run) + "]";
                else
                    out += item.bytes.substr(i, run);
                // Moves on by the whole run, which is at least 1, so the loop ends and no byte is
                // counted twice.
                i += run;
            }
        }
        return out;
    }
};

enum class Step { start, segment, ack, end };

struct Op {
    Step step;
    uint32_t seq = 0;
    std::string bytes;
    std::optional<int> length;  // the length passed, when not the bytes' (no bytes: nullptr)
};

Op start(uint32_t seq) {
    return {Step::start, seq, "", {}};
}
Op seg(uint32_t seq, std::string bytes) {
    return {Step::segment, seq, std::move(bytes), {}};
}
// For a length that does not match the bytes: -1 with one byte given, or 4 with none, where runOp
// passes a null pointer.
Op segLength(uint32_t seq, std::string bytes, int length) {
    return {Step::segment, seq, std::move(bytes), length};
}
Op ack(uint32_t seq) {
    return {Step::ack, seq, "", {}};
}
Op end() {
    return {Step::end, 0, "", {}};
}

// Each segment's bytes in a heap block of exactly their size, so that a read past them is
// caught by the address checker.
void runOp(TcpDirection *d, const Op &op, Recording &recording) {
    ReassemblySink sink = recording.sink();
    switch (op.step) {
        case Step::start:
            startDirection(d, op.seq);
            break;
        case Step::segment: {
            // The block lives until the end of this case only. Bytes held for a later step must
            // have been copied by addSegment, or the address checker reports their use. With no
            // bytes the pointer stays null.
            std::unique_ptr<unsigned char[]> block;
            if (!op.bytes.empty()) {
                block = std::make_unique<unsigned char[]>(op.bytes.size());
                std::copy(op.bytes.begin(), op.bytes.end(), block.get());
            }
            int length = op.length ? *op.length : static_cast<int>(op.bytes.size());
            addSegment(d, op.seq, block.get(), length, sink);
            break;
        }
        case Step::ack:
            acknowledged(d, op.seq, sink);
            break;
        case Step::end:
            endDirection(d, sink);
            break;
    }
}

// A test case run by the Scenarios test on a new direction. The two held fields describe the state
// after the last step; leaving them out claims that nothing is held, and firstHeld is then not
// compared.
struct Scenario {
    const char *name;
    std::vector<Op> ops;
    std::string expected;    // what was handed on, as Recording::text writes it
    uint32_t held = 0;       // bytes still held after the last step
    uint32_t firstHeld = 0;  // the earliest of them, when there are some
};

std::string repeated(char c, uint32_t count) {
    return std::string(count, c);
}

// The table shows the rules of reassembly. Bytes that came first win over later copies. A hole is
// given up, as a gap, when a segment would end more than W past the point handed on, when an ack
// passes it, or when the direction ends. Sequence numbers are compared by their distance modulo
// 2^32: up to 0x7fffffff ahead is ahead, and a distance of 0x80000000 or more is old and ignored.
const std::vector<Scenario> &scenarios() {
    // Two cases worked through. With "cd" held at 2 and "kl" at 10, a segment of two bytes at W +
    // 2 ends at W + 4, so the point handed on must reach 4: gap 2, then "cd", and 4 bytes stay
    // held. With nothing held after "a", three bytes at W + 10 end at W + 13, so the gap runs from
    // 1 to 13, which is 12, and the "n" at 13 is then in order.
    static const std::vector<Scenario> cases = {
        {.name = "in order",
         .ops = {start(1000), seg(1000, "abc"), seg(1003, "def")},
         .expected = "abcdef"},
        {.name = "reordered: all held until the first segment comes",
         .ops = {start(1000), seg(1006, "gh"), seg(1003, "def"), seg(1000, "abc")},
         .expected = "abcdefgh"},
        {.name = "reordered: an earlier held segment becomes the first held",
         .ops = {start(1000), seg(1006, "gh"), seg(1003, "d")},
         .expected = "",
         .held = 3,
         .firstHeld = 1003},
        {.name = "duplicated, in order and held",
         .ops = {start(0), seg(0, "abc"), seg(0, "abc"), seg(5, "fg"), seg(5, "FG"), seg(3, "de"),
                 seg(3, "DE")},
         .expected = "abcdefg"},
        {.name = "a later segment covers a held one partly: the held bytes stay",
         .ops = {start(0), seg(3, "DEF"), seg(1, "bcdefg"), seg(0, "a")},
         .expected = "abcDEFg"},
        {.name = "an in-order segment runs over held bytes: the held bytes go on",
         .ops = {start(0), seg(0, "ab"), seg(4, "EF"), seg(7, "H"), seg(2, "cdefghi")},
         .expected = "abcdEFgHi"},
        {.name = "a retransmission overlaps what was handed on",
         .ops = {start(0), seg(0, "abc"), seg(1, "BCDE"), seg(0, "ABCDEFG")},
         .expected = "abcDEFG"},
        {.name = "the window bound gives up the hole in front and the held run after it",
         .ops = {start(0), seg(2, "cd"), seg(10, "kl"), seg(W + 2, "zz")},
         .expected = "gap 2|cd",
         .held = 4,
         .firstHeld = 10},
        {.name = "the window bound gives up a whole hole that has held bytes after it",
         .ops = {start(0), seg(100, "h"), seg(W + 50, "s")},
         .expected = "gap 100|h",
         .held = 1,
         .firstHeld = W + 50},
        {.name = "the window bound gives up several holes, the last one as far as needed",
         .ops = {start(0), seg(2, "c"), seg(5, "f"), seg(W + 7, "z")},
         .expected = "gap 2|c|gap 2|f|gap 2",
         .held = 1,
         .firstHeld = W + 7},
        {.name = "the window bound with nothing held: the gap stops where the segment fits",
         .ops = {start(0), seg(0, "a"), seg(W + 10, "xyz"), seg(13, "n")},
         .expected = "a|gap 12|n",
         .held = 3,
         .firstHeld = W + 10},
        {.name = "the window bound then the end",
         .ops = {start(0), seg(2, "cd"), seg(10, "kl"), seg(W + 2, "zz"), end()},
         .expected = "gap 2|cd|gap 6|kl|gap 65526|zz"},
        {.name = "a held run given up at the window bound reaches into the segment",
         .ops = {start(0), seg(10, "klmnop"), seg(12, repeated('x', W))},
         .expected = "gap 10|klmnop[x*65532]"},
        {.name = "a segment longer than the window around a held one",
         .ops = {start(0), seg(10, "ab"), seg(5, repeated('x', 70000))},
         .expected = "gap 5|xxxxxab[x*69993]"},
        {.name = "a segment longer than the window behind a held one",
         .ops = {start(0), seg(3, "c"), seg(10, repeated('x', 70000))},
         .expected = "gap 3|c|gap 6|[x*70000]"},
        {.name = "a segment longer than the window, in order",
         .ops = {start(0), seg(0, repeated('y', 2 * W + 5)), seg(2 * W + 5, "z")},
         .expected = "[y*131077]z"},
        {.name = "an ack gives up the holes before it; the bytes held after it wait",
         .ops = {start(0), seg(0, "ab"), seg(5, "fg"), seg(10, "k"), ack(8)},
         .expected = "ab|gap 3|fg|gap 1",
         .held = 1,
         .firstHeld = 10},
        {.name = "an ack hands on the held run that runs on past it",
         .ops = {start(0), seg(5, "fghij"), seg(12, "m"), ack(7)},
         .expected = "gap 5|fghij",
         .held = 1,
         .firstHeld = 12},
        {.name = "an ack beyond all held bytes; later copies of them are dropped",
         .ops = {start(0), seg(0, "ab"), seg(5, "fg"), seg(10, "k"), ack(20), seg(12, "mn"),
                 seg(18, "stuv")},
         .expected = "ab|gap 3|fg|gap 3|k|gap 9|uv"},
        {.name = "an ack far beyond the window",
         .ops = {start(0), seg(3, "d"), ack(200000)},
         .expected = "gap 3|d|gap 199996"},
        {.name = "old acks and an ack before the start change nothing",
         .ops = {ack(5), start(1000), seg(1000, "ab"), seg(1005, "f"), ack(1001), ack(1002),
                 ack(1002 + 0x80000000u), ack(1002 + 0x80000001u), ack(1002 - 0x7fffffffu)},
         .expected = "ab",
         .held = 1,
         .firstHeld = 1005},
        {.name = "an ack just under 2^31 ahead is ahead",
         .ops = {start(1000), ack(1000 + 0x7fffffffu)},
         .expected = "gap 2147483647"},
        {.name = "missing segments at the end",
         .ops = {start(0), seg(0, "ab"), seg(4, "e"), seg(8, "ij"), end(), end()},
         .expected = "ab|gap 2|e|gap 3|ij"},
        {.name = "the sequence numbers and the window wrap inside one held run",
         .ops = {start(0xfffffffcu), seg(0xfffffffeu, "cdef"), seg(0xfffffffcu, "ab")},
         .expected = "abcdef"},
        {.name = "a hole and an ack across the wrap of the sequence numbers",
         .ops = {start(0xffffff00u), seg(0xffffff00u, "a"), seg(0x10, "q"), ack(0x12)},
         .expected = "a|gap 271|q|gap 1"},
        {.name = "the window bound across the wrap of the sequence numbers",
         .ops = {start(0xffffff00u), seg(0xffffff00u + W + 5, "z"), seg(0xffffff06u, "g")},
         .expected = "gap 6|g",
         .held = 1,
         .firstHeld = 0xffffff00u + W + 5},
        {.name = "a start in the middle: the first segment starts the direction",
         .ops = {seg(5000, "abc"), seg(4998, "xyABCDe"), seg(4000, "old")},
         .expected = "abcDe"},
        {.name = "a zero-length segment starts the direction at its sequence number",
         .ops = {seg(700, ""), seg(702, "cd")},
         .expected = "",
         .held = 2,
         .firstHeld = 702},
        {.name = "zero-length and bad-length segments change nothing",
         .ops = {start(0), seg(0, "a"), seg(3, "d"), seg(1, ""), seg(5, ""), seg(5 * W, ""),
                 seg(0x90000000u, ""), segLength(1, "b", -1), segLength(1, "", 4), seg(1, "bc")},
         .expected = "abcd"},
        {.name = "starting again forgets the held bytes",
         .ops = {start(0), seg(5, "x"), start(W), seg(W + 5, "y"), seg(W, "abcde")},
         .expected = "abcdey"},
    };
    return cases;
}

TEST(Reassembly, Scenarios) {
    for (const Scenario &c : scenarios()) {
        // The direction is value-initialised, and some scenarios feed it a segment or an ack
        // without calling startDirection first. They rely on that state meaning "not started".
        auto d = std::make_unique<TcpDirection>();
        Recording recording;
        for (size_t i = 0; i < c.ops.size(); i++) {
            runOp(d.get(), c.ops[i], recording);
            // handedOn counts gaps as well as bytes and is relative to the start, not a sequence
            // number: after start(1000) and "abc" it is 3. Checking it after every step, numbered
            // from 0, names the step that went wrong, which the joined text at the end cannot.
            ASSERT_EQ(d->handedOn, recording.total) << c.name << ", after step " << i;
        }
        EXPECT_EQ(recording.text(), c.expected) << c.name;
        EXPECT_EQ(d->held, c.held) << c.name;
        if (c.held > 0) {
            EXPECT_EQ(d->firstHeld, c.firstHeld) << c.name;
        }
    }
}

// The common case costs no copy: the sink gets the caller's own bytes.
TEST(Reassembly, InOrderSegmentGoesOnFromTheCallersBytes) {
    auto d = std::make_unique<TcpDirection>();
    Recording recording;
    ReassemblySink sink = recording.sink();
    // The arrays also hold the terminating NUL, so the lengths are passed by hand below and not
    // taken with sizeof.
    static const unsigned char first[] = "abcd", later[] = "ef", held[] = "xy";
    startDirection(d.get(), 10);
    addSegment(d.get(), 10, first, 4, sink);
    EXPECT_EQ(recording.lastBytes, first);
    // Leaves a hole at 14 to 19. The next segment fills 14 and 15 only, so these two bytes stay
    // held to the end. They are there to show that an in-order segment goes on uncopied even while
    // something is held.
    addSegment(d.get(), 20, held, 2, sink);
    addSegment(d.get(), 14, later, 2, sink);
    EXPECT_EQ(recording.lastBytes, later);
    EXPECT_EQ(recording.text(), "abcdef");
    EXPECT_EQ(d->held, 2u);
}

// Held bytes go on segment by segment, as in-order ones do: one call for each segment
// (what an earlier copy held counts for the segment that held it), and one more where a
// segment wraps the end of the window.
TEST(Reassembly, HeldBytesGoOnSegmentBySegment) {
    auto d = std::make_unique<TcpDirection>();
    // One string for each call. Recording would join neighbouring calls and hide the cuts that
    // this test is about.
    std::vector<std::string> calls;
    ReassemblySink sink;
    // No gap function is set: the one hole, the byte at W - 4, is filled by the last segment, so
    // no gap can be called.
    sink.context = &calls;
    sink.bytes = [](void *context, const unsigned char *bytes, int length) {
        static_cast<std::vector<std::string> *>(context)->push_back(
            std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length)));
    };
    static const unsigned char one[] = "bcdef", two[] = "ghij", three[] = "ijklmnopqrstuvwxyz";
    // Starting 4 bytes before a multiple of the window size puts its end inside the first held
    // segment: "bcd" fills W - 3 to W - 1 and "ef" goes on at W. That is the one segment expected
    // in two calls.
    startDirection(d.get(), W - 4);
    addSegment(d.get(), W - 3, one, 5, sink);     // across the end of the window
    addSegment(d.get(), W + 2, two, 4, sink);     // right after it
    addSegment(d.get(), W + 4, three, 18, sink);  // its first two bytes held already
    // The missing first byte releases everything at once. "ij" came with both the second and the
    // third segment and counts for the second, so the third contributes just the 16 bytes from 'k'
    // on.
    addSegment(d.get(), W - 4, reinterpret_cast<const unsigned char *>("a"), 1, sink);
    const std::vector<std::string> pieces = {"a", "bcd", "ef", "ghij", "klmnopqrstuvwxyz"};
    EXPECT_EQ(calls, pieces);
    EXPECT_EQ(d->held, 0u);
}

// A stream cut into segments and fed shuffled, with retransmissions of ranges that cross
// the segments' bounds and, in one run, some segments lost. The stream starts just before
// the sequence numbers wrap and is several windows long.
struct StreamRun {
    std::vector<unsigned char> stream;
    std::vector<unsigned char> covered;  // offsets of the bytes of some fed segment
    std::vector<unsigned char> passed;   // offsets handed on as bytes
    uint64_t offset = 0;                 // where the next byte handed on belongs
    uint64_t wrongBytes = 0;             // bytes handed on that differ from the stream
    uint64_t gaps = 0;                   // gap calls

    ReassemblySink sink() {
        ReassemblySink s;
        s.context = this;
        s.bytes = [](void *context, const unsigned char *bytes, int length) {
            auto *r = static_cast<StreamRun *>(context);
            for (int i = 0; i < length; i++, r->offset++) {
                // The bound is tested first, so output running past the end of the stream counts
                // as wrong instead of being read out of range. The offset advances for wrong bytes
                // too, which keeps the later ones aligned.
                if (r->offset >= r->stream.size() || bytes[i] != r->stream[r->offset]) {
                    r->wrongBytes++;
                } else {
                    r->passed[r->offset] = 1;
                }
            }
        };
        s.gap = [](void *context, uint32_t missing) {
            auto *r = static_cast<StreamRun *>(context);
            r->offset += missing;
            r->gaps++;
        };
        return s;
    }
};

// A range of the stream, by offset. Its sequence number is FIRST_SEQ + offset, which wraps as
// unsigned arithmetic should.
struct Piece {
    uint32_t offset;
    uint32_t length;
};

// Feeds the stream and checks the direction's counters against a simple model after each piece. A
// dropOneIn of 0 loses nothing. A failed ASSERT leaves this function but not the calling test,
// which then goes on to its own checks.
void feedShuffledStream(unsigned seed, int dropOneIn, StreamRun &run, TcpDirection *d) {
    constexpr uint32_t STREAM_SIZE = 300 * 1024;
    // 0x30000 = 196608 bytes before the wrap, so the numbers pass zero inside the stream of 307200
    // bytes.
    constexpr uint32_t FIRST_SEQ = 0xfffd0000u;
    // A piece can overtake only pieces fewer than 8 places before it. That spans at most about 7 *
    // 1460 + 2000 = 12220 bytes, far below the window, so shuffling alone never forces a gap and a
    // retransmission comes before its bytes are given up.
    constexpr double MAX_DISPLACEMENT = 8;  // pieces
    // The seed fixes the generator's numbers, so a failure can be repeated with the same standard
    // library. The distribution below may give other values in another library.
    std::mt19937 random(seed);
    run.stream.resize(STREAM_SIZE);
    for (auto &byte : run.stream)
        byte = static_cast<unsigned char>(random());
    run.covered.assign(STREAM_SIZE, 0);
    run.passed.assign(STREAM_SIZE, 0);

    std::vector<std::pair<double, Piece>> order;
    std::uniform_real_distribution<double> displacement(0, MAX_DISPLACEMENT);
    double index = 0;
    for (uint32_t offset = 0; offset < STREAM_SIZE; index++) {
        uint32_t length = std::min<uint32_t>(1 + random() % 1460, STREAM_SIZE - offset);
        // An empty piece is fed at this offset and the next round cuts there again, as the offset
        // does not move.
        if (random() % 40 == 0)
            length = 0;
        if (dropOneIn == 0 || random() % static_cast<unsigned>(dropOneIn) != 0)
            order.push_back({index + displacement(random), {offset, length}});
        if (random() % 6 == 0) {
            // Steps back by up to 799 bytes, but not before the start: at offset 500 a draw of 700
            // gives 0. The range may cover a dropped segment, whose bytes then do arrive.
            uint32_t from = offset - std::min<uint32_t>(offset, random() % 800);
            uint32_t size = std::min<uint32_t>(1 + random() % 2000, STREAM_SIZE - from);
            order.push_back({index + displacement(random), {from, size}});
        }
        // Moves on even when the segment was dropped, which is what leaves the hole.
        offset += length;
    }
    // Sorting by place plus random delay gives the bounded shuffle. The comparison looks at the
    // key alone, as Piece has no ordering.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    startDirection(d, FIRST_SEQ);
    ReassemblySink sink = run.sink();
    uint64_t ahead = 0;  // fed bytes not handed on yet: what the window must hold
    for (const auto &entry : order) {
        const Piece &piece = entry.second;
        // Taken before the piece is added, since addSegment moves handedOn and both loops need the
        // old value.
        uint64_t before = d->handedOn;
        // Counts bytes that are new and not yet passed. A repeated byte counts once, and late
        // copies from before the point handed on do not count.
        for (uint32_t o = piece.offset; o < piece.offset + piece.length; o++) {
            if (!run.covered[o] && o >= before)
                ahead++;
            run.covered[o] = 1;
        }
        addSegment(d, FIRST_SEQ + piece.offset, run.stream.data() + piece.offset,
                   static_cast<int>(piece.length), sink);
        ASSERT_EQ(d->handedOn, run.offset);
        // Takes off what has just been handed on. Offsets in a gap have covered 0 and change
        // nothing. With 100 handed on, a piece of 150 to 199 makes ahead 50; then 100 to 149
        // raises it to 100, 200 are handed on, and it falls to 0.
        for (uint64_t o = before; o < d->handedOn && o < STREAM_SIZE; o++)
            ahead -= run.covered[o];
        ASSERT_EQ(d->held, ahead) << "after the piece at " << piece.offset;
        // With ahead above 0 there is a covered byte at or after handedOn, so the search below
        // ends inside the stream.
        if (ahead > 0) {
            uint64_t first = d->handedOn;
            while (!run.covered[first])
                first++;
            ASSERT_EQ(d->firstHeld, FIRST_SEQ + static_cast<uint32_t>(first))
                << "after the piece at " << piece.offset;
        }
    }
    // Gives up the holes that are left, so nothing may stay held even when segments were lost.
    endDirection(d, sink);
    EXPECT_EQ(d->held, 0u);
    EXPECT_EQ(d->handedOn, run.offset);
}

// With nothing lost, the three counters and the passed flags must agree: no gap, no wrong byte,
// and the flags set for the whole length. Gaps alone could also bring offset to the end, so the
// flags are counted as well.
TEST(Reassembly, ShuffledStreamWithRetransmissionsComesOutWhole) {
    auto d = std::make_unique<TcpDirection>();
    StreamRun run;
    feedShuffledStream(20240611, 0, run, d.get());
    EXPECT_EQ(run.wrongBytes, 0u);
    EXPECT_EQ(run.gaps, 0u);
    EXPECT_EQ(run.offset, run.stream.size());
    EXPECT_EQ(std::count(run.passed.begin(), run.passed.end(), 1),
              static_cast<long>(run.stream.size()));
}

TEST(Reassembly, ShuffledStreamWithLostSegmentsHasGapsJustWhereNothingCame) {
    auto d = std::make_unique<TcpDirection>();
    StreamRun run;
    feedShuffledStream(777, 25, run, d.get());
    EXPECT_EQ(run.wrongBytes, 0u);
    // Makes sure that the run really lost ranges that no retransmission filled; otherwise the
    // checks below would say little about gaps.
    EXPECT_GT(run.gaps, 10u);
    // Every byte that came once is handed on, none other; the end is the last that came.
    auto last = std::find(run.covered.rbegin(), run.covered.rend(), 1);
    // The difference is one past the last covered offset: 10 if that offset is 9. Lost bytes at
    // the very end of the stream make no gap, as nothing after them shows that they existed.
    EXPECT_EQ(run.offset, static_cast<uint64_t>(run.covered.rend() - last));
    // Equality works both ways: a byte fed but given up too early fails it, and so does a byte
    // handed on where none was fed.
    EXPECT_TRUE(run.passed == run.covered);
}

}  // namespace
