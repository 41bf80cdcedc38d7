// The sixteen-byte scans give what a byte-by-byte loop gives, whatever the
// length, the place of what they look for and the bytes around it. Built
// twice: with the body the build chooses (SSE2 on x86-64), and with
// PLAIN_SCANS as process_plain_scan_tests, so that both bodies run.
#include "process/ByteScan.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The body this program runs, for the messages.
const char* body() { return BYTE_SCAN_SSE2 ? "sse2" : "plain"; }

// Bytes that tell their place, none of them a NUL, a blank, '"' or '&'.
std::string filler(size_t length) {
    std::string text(length, 'a');
    for (size_t i = 0; i < length; i++) text[i] = (char)('a' + i % 26);
    return text;
}

TEST(ByteScan, FirstOfEitherFindsTheFirstOfTwoBytesAtEveryPlace) {
    // Every length to past two steps of sixteen, from every alignment of a
    // step, the bytes sought at every place, one or both, or none.
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t length = 0; length <= 40; length++) {
            for (size_t at = 0; at <= length; at++) {
                for (int kind = 0; kind < 3; kind++) {
                    std::string text = std::string(offset, '"') + filler(length) + "\"&";
                    char* p = &text[offset];
                    if (at < length) p[at] = kind == 1 ? '&' : '"';
                    if (kind == 2 && at + 3 < length) p[at + 3] = '&';
                    size_t expected = length;
                    for (size_t i = 0; i < length; i++) {
                        if (p[i] == '"' || p[i] == '&') {
                            expected = i;
                            break;
                        }
                    }
                    ASSERT_EQ(bytescan::firstOfEither(p, length, '"', '&'), expected)
                        << body() << ": offset " << offset << " length " << length << " at " << at << " kind " << kind;
                }
            }
        }
    }
    // Bytes above 0x7f, and the same byte twice.
    std::string high(33, '\xE9');
    high[20] = '\x80';
    EXPECT_EQ(bytescan::firstOfEither(high.data(), high.size(), '\x80', '\x80'), 20u) << body();
    EXPECT_EQ(bytescan::firstOfEither(high.data(), high.size(), '"', '&'), high.size()) << body();
}

TEST(ByteScan, TrimmedLengthEndsAtTheNulLessTheBlanksBeforeIt) {
    for (size_t length = 0; length <= 50; length++) {
        for (size_t nul = 0; nul <= length; nul++) {
            for (size_t last = 0; last <= length; last++) {
                std::string field(length, ' ');
                for (size_t b = 0; b < last; b++) field[b] = b % 3 == 1 ? ' ' : '\xC3';
                if (nul < length) field[nul] = '\0';
                size_t end = strnlen(field.data(), length);
                while (end > 0 && field[end - 1] == ' ') end--;
                ASSERT_EQ(bytescan::trimmedLength(field.data(), length), end)
                    << body() << ": length " << length << " NUL at " << nul << " text to " << last;
            }
        }
    }
}

TEST(ByteScan, PrintableAsciiRefusesEveryControlAndHighByteAtEveryPlace) {
    // The bytes on the edges of printable ASCII, each at every place of
    // every length, with room to read past the end or none.
    const unsigned char edges[] = {0x00, 0x01, 0x1f, 0x20, 0x7e, 0x7f, 0x80, 0xc3, 0xff};
    for (size_t length = 0; length <= 40; length++) {
        for (size_t at = 0; at < length; at++) {
            for (unsigned char edge : edges) {
                for (size_t room : {length, length + 16}) {
                    std::vector<unsigned char> bytes(room, 0x01);  // beyond length: a control
                    for (size_t i = 0; i < length; i++) bytes[i] = (unsigned char)('A' + i % 26);
                    bytes[at] = edge;
                    bool printable = edge >= 0x20 && edge < 0x7f;
                    ASSERT_EQ(bytescan::printableAscii(bytes.data(), length, room), printable)
                        << body() << ": length " << length << " byte " << (int)edge << " at " << at << " room " << room;
                }
            }
        }
    }
    const unsigned char none[16] = {0x01};
    EXPECT_TRUE(bytescan::printableAscii(none, 0, 16)) << body();
}

TEST(ByteScan, CopyPrintableTextCopiesTheTrimmedTextOrSaysItDidNot) {
    // Fields of every length to past three steps, text to every place with
    // a NUL after it or blanks, printable or with one control byte.
    for (size_t size = 0; size <= 50; size++) {
        for (size_t last = 0; last <= size; last++) {
            for (int kind = 0; kind < 3; kind++) {
                std::string field(size, ' ');
                for (size_t b = 0; b < last; b++) field[b] = (char)('a' + b % 26);
                if (kind == 1 && last < size) field[last] = '\0';
                if (kind == 2 && last > 0) field[last / 2] = '\x1b';
                size_t end = bytescan::trimmedLength(field.data(), size);
                bool printable = kind != 2 || last == 0;
                std::string out(size + 16, '#');
                size_t copied = bytescan::copyPrintableText(&out[0], field.data(), size);
                SCOPED_TRACE(std::string(body()) + ": size " + std::to_string(size) + " text to " +
                             std::to_string(last) + " kind " + std::to_string(kind));
                if (!printable) {
                    ASSERT_EQ(copied, bytescan::kNotCopied);
                } else if (copied != bytescan::kNotCopied) {
                    ASSERT_EQ(copied, end);
                    ASSERT_EQ(out.substr(0, end), field.substr(0, end));
                }
                // The plain body copies every printable text; the SSE2 body
                // every one of a field of whole sixteens.
                if (printable && (!BYTE_SCAN_SSE2 || (size >= 16 && size % 16 == 0))) {
                    ASSERT_EQ(copied, end);
                }
            }
        }
    }
}

TEST(ByteScan, CopyThroughNulStopsAfterTheNulOrAtTheEndOfTheRoom) {
    // Texts of every length to past two steps, rooms too small by one to
    // large, and readable ends at the NUL, past it or at the text itself.
    for (size_t length = 0; length <= 40; length++) {
        std::string text = filler(length) + '\0' + filler(20);
        for (size_t roomSize = length; roomSize <= length + 20; roomSize++) {
            for (int readable = 0; readable < 3; readable++) {
                const char* in = text.data();
                const char* readableEnd = readable == 0 ? in : readable == 1 ? in + length + 1 : in + text.size();
                std::vector<char> room(roomSize + 1, '#');  // one byte past the room, never written
                char* end = bytescan::copyThroughNul(room.data(), room.data() + roomSize, in, readableEnd);
                SCOPED_TRACE(std::string(body()) + ": length " + std::to_string(length) + " room " +
                             std::to_string(roomSize) + " readable " + std::to_string(readable));
                if (roomSize < length + 1) {
                    ASSERT_EQ(end, nullptr);
                    ASSERT_EQ(std::string(room.data(), roomSize), text.substr(0, roomSize));
                } else {
                    ASSERT_EQ(end, room.data() + length + 1);
                    ASSERT_EQ(std::string(room.data(), length + 1), text.substr(0, length + 1));
                }
                ASSERT_EQ(room[roomSize], '#');
            }
        }
    }
}

}  // namespace
