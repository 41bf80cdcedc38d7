// RowBuffer: the rows a request holds come back byte for byte, in order,
// whatever their count and size, and a few rows hold only about their own room.
// A row's text field reads to its first NUL, less its trailing blanks, and
// prints so with its control bytes and bytes that are no UTF-8 shown as \xHH.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/framework/RequestRows.h"
#include "platform/framework/RowFields.h"
#include "platform/framework/RowPrinter.h"
#include "process/ByteScan.h"

namespace {

// Row i of a buffer of rows of size bytes: every byte tells its row and place.
std::string rowText(size_t i, size_t size) {
    std::string row(size, '\0');
    for (size_t b = 0; b < size; b++) row[b] = (char)((i * 131 + b * 7) & 0xff);
    return row;
}

TEST(RowBuffer, RowsComeBackInOrderAndHoldAboutTheirOwnRoom) {
    struct Case {
        size_t rows;
        size_t size;
    };
    const Case cases[] = {
        {1, 1},        {1, 400},     {2, 400},      {3, 400},     {7, 400},    {1000, 400},  {2000, 600},
        {20000, 129},  {5000, 1},    {3, 300000},   {600, 4096},  {1024, 256}, {1025, 256},  {513, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.size) + " bytes");
        RowBuffer buffer;
        for (size_t i = 0; i < c.rows; i++) ASSERT_TRUE(buffer.append(rowText(i, c.size).data(), c.size));
        ASSERT_EQ(buffer.count(), c.rows);
        EXPECT_EQ(buffer.rowSize(), c.size);
        for (size_t i = 0; i < c.rows; i++)
            ASSERT_EQ(std::string(buffer.row(i), c.size), rowText(i, c.size)) << "row " << i;
        std::vector<std::string> copied = buffer;
        ASSERT_EQ(copied.size(), c.rows);
        for (size_t i = 0; i < c.rows; i++) ASSERT_EQ(copied[i], rowText(i, c.size)) << "row " << i;
        // Blocks double from one row: at most twice the rows, or one largest
        // block more than them.
        size_t rowBytes = c.rows * c.size;
        EXPECT_LE(buffer.heldBytes(), std::max(2 * rowBytes, rowBytes + 256 * 1024));
        if (c.rows == 1) {
            EXPECT_EQ(buffer.heldBytes(), c.size);
        }

        // Swapped and released, as a sample takes a request's pending rows.
        RowBuffer taken;
        taken.swap(buffer);
        EXPECT_TRUE(buffer.empty());
        EXPECT_EQ(taken.count(), c.rows);
        EXPECT_EQ(std::string(taken.row(c.rows - 1), c.size), rowText(c.rows - 1, c.size));
        taken.release();
        EXPECT_TRUE(taken.empty());
        EXPECT_EQ(taken.heldBytes(), 0u);
        ASSERT_TRUE(taken.append(rowText(9, 3).data(), 3));
        EXPECT_EQ(std::string(taken.row(0), 3), rowText(9, 3));
    }
}

TEST(RowBuffer, ARowOfAnotherSizeIsRefused) {
    RowBuffer buffer;
    EXPECT_FALSE(buffer.append("x", 0));
    ASSERT_TRUE(buffer.append("abcd", 4));
    EXPECT_FALSE(buffer.append("abc", 3));
    EXPECT_FALSE(buffer.append("abcde", 5));
    ASSERT_TRUE(buffer.append("efgh", 4));
    EXPECT_EQ(buffer.count(), 2u);
    EXPECT_EQ(std::string(buffer.row(1), 4), "efgh");
}

TEST(RowText, AFieldEndsAtItsFirstNulLessTheBlanksBeforeIt) {
    // Fields of every length up to past four words, with the NUL (if any)
    // and the last byte that is no blank at every place, blanks or text in
    // between, bytes above 0x7f.
    for (size_t length = 0; length <= 70; length++) {
        for (size_t nul = 0; nul <= length + 1; nul++) {
            for (size_t last = 0; last <= length; last += length < 20 ? 1 : 3) {
                for (int fill = 0; fill < 3; fill++) {
                    std::string field(length, ' ');
                    for (size_t b = 0; b < last; b++) field[b] = fill == 0 ? 'x' : fill == 1 ? (b % 2 ? ' ' : 'y') : '\xC3';
                    if (nul < length) field[nul] = '\0';
                    size_t end = strnlen(field.data(), length);
                    while (end > 0 && field[end - 1] == ' ') end--;
                    ASSERT_EQ(bytescan::trimmedLength(field.data(), length), end)
                        << "length " << length << " NUL at " << nul << " text to " << last << " fill " << fill;
                }
            }
        }
    }
}

// What a field's text prints as: a control byte, a byte of 0x80 and above
// that is no part of an "\xC3\xA9", shown as \xHH.
std::string shown(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == 0xC3 && i + 1 < text.size() && (unsigned char)text[i + 1] == 0xA9) {
            out += text.substr(i++, 2);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

TEST(RowText, APrintedFieldIsItsTextWithControlsShownAndTheNextColumnAfterIt) {
    // Fields of every length up to past four words (so with a tail that is
    // no whole word), the NUL (if any) and the text's end at every place,
    // blanks within, a control byte at its end or start, UTF-8 and lone
    // bytes above 0x7f; then a number, which must follow whatever the
    // field's text stored beyond its end.
    for (int length = 1; length <= 70; length++) {
        RowPrinter printer({ColumnInfo{"TEXT", 0, length, YMF_TYPE_TEXT}, ColumnInfo{"N", length, 4, YMF_TYPE_INT}});
        for (int nul = 0; nul <= length; nul++) {
            for (int last = 0; last <= length; last += length < 20 ? 1 : 3) {
                for (int fill = 0; fill < 5; fill++) {
                    std::string row((size_t)length + 4, ' ');
                    for (int b = 0; b < last; b++)
                        row[(size_t)b] = fill == 0   ? 'x'
                                         : fill == 1 ? (b % 2 ? ' ' : 'y')
                                         : fill == 2 ? '\xC3'
                                         : fill == 3 ? (b == last - 1 ? '\x01' : 'z')
                                                     : (b % 2 ? '\xA9' : '\xC3');
                    if (fill == 3 && last > 2 && nul % 2) row[0] = '\x7f';
                    if (nul < length) row[(size_t)nul] = '\0';
                    const int32_t number = -length * 1000 - last;
                    memcpy(&row[(size_t)length], &number, 4);
                    size_t end = bytescan::trimmedLength(row.data(), (size_t)length);
                    std::string reply = "before\n";
                    printer.append(&reply, row.data(), row.size());
                    ASSERT_EQ(reply, "before\n" + shown(row.substr(0, end)) + "\t" + std::to_string(number) + "\n")
                        << "length " << length << " NUL at " << nul << " text to " << last << " fill " << fill;
                }
            }
        }
    }
}

}  // namespace
