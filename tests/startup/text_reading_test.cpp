// Line splitting over text blocks, and numbered backup names, on the headless machine.
#include "startup_fixture.h"

namespace {

// Lines of a text made of bare line feeds, cut at the first Ctrl-Z.
std::vector<std::string> reference_lines(const std::string& content) {
    std::string text = content.substr(0, content.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) newline = text.size();
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

// count lines of width characters (newline included), then tail.
std::string filler(int count, int width, const std::string& tail) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(width - 1, static_cast<char>('a' + i % 26)) + "\n";
    return text + tail;
}

struct SplitCase {
    const char* name;
    std::string content;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class SplitTextLines : public StartupTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTextLines, HandsOverEveryLineOnceAndWhole) {
    mount_folder('C');
    machine_.write('C', "T.TXT", GetParam().content);
    int result = 0;
    EXPECT_EQ(lines_of("C:\\T.TXT", &result), reference_lines(GetParam().content));
    EXPECT_EQ(result, 1);
}

const std::string nul_line = std::string("DEVICE=A\0B.SYS", 14);

INSTANTIATE_TEST_SUITE_P(
    Contents, SplitTextLines,
    ::testing::Values(
        SplitCase{"Empty", ""},
        SplitCase{"FinalNewline", "A\nB\n"},
        SplitCase{"NoFinalNewline", "A\nB"},
        SplitCase{"EmptyLine", "A\n\n"},
        SplitCase{"StopsAtCtrlZ", "A\nB\x1a" "C\n"},
        SplitCase{"CtrlZAtTheEnd", "A\n\x1a"},
        SplitCase{"NulKept", nul_line + "\nX\n"},
        // 266 lines of 100 characters fill 26,600 of the 26,624 characters of a block.
        SplitCase{"NewlineLastInFullBlock", filler(266, 100, std::string(23, 'z') + "\nnext\n")},
        SplitCase{"OneCharacterAfterLastNewline", filler(266, 100, std::string(22, 'z') + "\nYrest\n")},
        SplitCase{"ExactlyOneBlockWithoutFinalNewline", filler(266, 100, std::string(24, 'z'))},
        SplitCase{"LineAcrossBlocks", filler(260, 100, std::string(1000, 'q') + "\nend")},
        SplitCase{"LongLineInPieces", "A\n" + std::string(3000, 'L') + "\nB\n"},
        SplitCase{"LineOfExactlyTheLineBuffer", std::string(1023, 'M') + "\n" + std::string(1024, 'N')},
        SplitCase{"LineLongerThanABlock", filler(3, 50, std::string(60000, 'W') + "\n" + nul_line)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, CarriageReturnLineFeedGivesTheSameLines) {
    mount_folder('C');
    machine_.write('C', "T.TXT", "FILES=20\r\n\r\nREM x\r\nLAST");
    EXPECT_EQ(lines_of("C:\\T.TXT"), (std::vector<std::string>{"FILES=20", "", "REM x", "LAST"}));
}

// Lines as the splitter must hand them over, worked out from what character reads give:
// each line cut into pieces of the line buffer, with a last line that has no newline.
std::vector<TextLine> reference_pieces(const std::string& characters, std::vector<std::string>& store) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // start and length of each line
    std::size_t start = 0;
    while (start < characters.size()) {
        std::size_t newline = characters.find('\n', start);
        std::size_t length = (newline == std::string::npos ? characters.size() : newline) - start;
        spans.emplace_back(start, length);
        start += length + 1;
    }
    std::vector<TextLine> pieces;
    store.clear();
    for (auto [from, length] : spans) {
        std::size_t done = 0;
        do {
            std::size_t take = std::min(length - done, text_line_chars);
            store.push_back(characters.substr(from + done, take));
            pieces.push_back({{}, done > 0, done + take < length});
            done += take;
        } while (done < length);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i].text = store[i];
    return pieces;
}

TEST_F(StartupTest, SplitterGivesWhatCharacterReadsGiveAcrossReadAheadBoundaries) {
    // Line ends of every kind, lone CRs and lines about the line buffer's length, over
    // several read-aheads; each shift moves every byte across the boundaries again.
    std::string body;
    std::uint32_t state = 7;
    auto next = [&state](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return static_cast<std::size_t>((state >> 16) % n);
    };
    const std::size_t lengths[] = {0, 1, 20, 1022, 1023, 1024, 1025, 2046, 2047, 3000};
    while (body.size() < 300000) {
        std::size_t length = next(4) == 0 ? lengths[next(10)] : next(60);
        for (std::size_t i = 0; i < length; ++i) body += next(97) == 0 ? '\r' : static_cast<char>('a' + next(26));
        static const char* const ends[] = {"\r\n", "\n", "\r\r\n", "\r"};
        body += ends[next(4)];
    }
    mount_folder('C');
    for (std::size_t shift = 0; shift < 6; ++shift) {
        for (const std::string& tail : {std::string(), std::string("last\r"), std::string("end\x1a" "hidden\r\n")}) {
            const std::string content = std::string(shift, 'p') + body + tail;
            machine_.write('C', "T.TXT", content);
            TextFile* file = text_open("C:\\T.TXT", "r");
            ASSERT_NE(file, nullptr);
            std::string characters;
            for (int c; (c = text_getc(file)) != text_end;) characters += static_cast<char>(c);
            text_close(file);
            std::vector<std::string> store;
            const std::vector<TextLine> expected = reference_pieces(characters, store);

            file = text_open("C:\\T.TXT", "r");
            std::size_t at = 0;
            bool same = true;
            int result = split_text_lines(file, [&](const TextLine& line) {
                if (!same) return;
                same = at < expected.size() && line.text == expected[at].text &&
                       line.continued == expected[at].continued && line.more == expected[at].more;
                EXPECT_TRUE(same) << "shift " << shift << ", piece " << at;
                ++at;
            });
            text_close(file);
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(same);
            EXPECT_EQ(at, expected.size()) << "shift " << shift;
        }
    }
}

// Whether a piece begins as a line that split_marked_text_lines must hand over: with a
// byte up to a space, or with one of the two-letter beginnings in either case.
bool begins_marked(std::string_view text, std::string_view beginnings) {
    if (!text.empty() && static_cast<unsigned char>(text[0]) <= ' ') return true;
    for (std::size_t i = 0; i + 1 < beginnings.size(); i += 2)
        if (text.size() >= 2 && dos_upper(text[0]) == beginnings[i] && dos_upper(text[1]) == beginnings[i + 1]) return true;
    return false;
}

TEST_F(StartupTest, MarkedSplitterGivesEveryMarkedLineWithItsPositionAcrossReadAheadBoundaries) {
    // Lines that begin with the beginnings, with their first letter alone, blanks and other
    // bytes, with every kind of line end, in runs dense and sparse; each shift moves every
    // byte across the boundaries of the read-ahead and of the sixty-four-byte steps again.
    std::string body;
    std::uint32_t state = 11;
    auto next = [&state](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return static_cast<std::size_t>((state >> 16) % n);
    };
    static const char* const starts[] = {"FILES=", "files=", "Fi", "F", "PATH ", "pa", "SET ", "sE", "S", "P",
                                         " ", "\t", "\v", "\r", "", "REM ", "fx", "\x80", "\x1b"};
    const std::size_t lengths[] = {0, 1, 2, 20, 62, 63, 64, 65, 1021, 1022, 1023, 1024, 1025, 2047, 3000};
    while (body.size() < 400000) {
        body += next(3) == 0 ? starts[next(19)] : "";
        const std::size_t length = next(5) == 0 ? lengths[next(15)] : next(next(2) == 0 ? 8 : 90);
        for (std::size_t i = 0; i < length; ++i) body += next(97) == 0 ? '\r' : static_cast<char>('a' + next(26));
        static const char* const ends[] = {"\r\n", "\n", "\r\r\n", "\r"};
        body += ends[next(4)];
    }
    // And every line marked, each of a length that takes it across the sixty-four-byte steps.
    std::string all_marked;
    while (all_marked.size() < 70000) all_marked += "0123456789abcde\r\n\r";
    mount_folder('C');
    for (std::string_view beginnings : {std::string_view("FI"), std::string_view("PASE")}) {
        for (std::size_t shift = 0; shift < 10; ++shift) {
            for (const std::string& tail : {std::string(), std::string("FIlast\r"), std::string("SEnd\x1a" "SEhidden\r\n")}) {
                const std::string content = std::string(shift * 13, 'p') + (shift < 5 ? body : all_marked) + tail;
                machine_.write('C', "T.TXT", content);
                TextFile* file = text_open("C:\\T.TXT", "r");
                ASSERT_NE(file, nullptr);
                std::string characters;
                for (int c; (c = text_getc(file)) != text_end;) characters += static_cast<char>(c);
                text_close(file);
                std::vector<std::string> store;
                std::vector<TextLine> expected = reference_pieces(characters, store);
                std::uint64_t position = 0;
                for (TextLine& piece : expected) {
                    piece.at = position;
                    position += piece.text.size() + (piece.more ? 0 : 1);
                }

                // What comes is the pieces in order, each as it is, with no marked line left out.
                file = text_open("C:\\T.TXT", "r");
                std::size_t at = 0;
                bool same = true;
                int result = split_marked_text_lines(file, beginnings, [&](const TextLine& line) {
                    if (!same) return;
                    while (at < expected.size() && expected[at].at < line.at) {
                        same = expected[at].continued || !begins_marked(expected[at].text, beginnings);
                        EXPECT_TRUE(same) << "left out: shift " << shift << ", piece " << at;
                        ++at;
                    }
                    same = same && at < expected.size() && line.text == expected[at].text &&
                           line.continued == expected[at].continued && line.more == expected[at].more &&
                           line.at == expected[at].at;
                    EXPECT_TRUE(same) << "shift " << shift << ", piece " << at;
                    ++at;
                });
                text_close(file);
                EXPECT_EQ(result, 1);
                for (; same && at < expected.size(); ++at)
                    EXPECT_TRUE(expected[at].continued || !begins_marked(expected[at].text, beginnings))
                        << "left out at the end: shift " << shift << ", piece " << at;
                EXPECT_TRUE(same);
            }
        }
    }
}

TEST_F(StartupTest, LongLineComesInLineBufferPieces) {
    mount_folder('C');
    machine_.write('C', "T.TXT", std::string(2100, 'L') + "\nB\n");
    TextFile* file = text_open("C:\\T.TXT", "r");
    ASSERT_NE(file, nullptr);
    std::vector<std::size_t> sizes;
    split_text_lines(file, [&](const TextLine& line) { sizes.push_back(line.text.size()); });
    text_close(file);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1023, 1023, 54, 1}));
}

struct BackupCase {
    const char* name;
    std::vector<std::string> existing;
    std::string expected;
    int result;
};

void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.name; }

class NextBackupName : public StartupTest, public ::testing::WithParamInterface<BackupCase> {};

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> names = {"CONFIG.OLD"};
    for (int n = from; n <= to; ++n) {
        std::string number = std::to_string(n);
        names.push_back((n < 10 ? "CONFIG.OL" : "CONFIG.O") + number);
    }
    return names;
}

TEST_P(NextBackupName, TakesTheFirstFreeName) {
    mount_folder('C');
    for (const auto& name : GetParam().existing) machine_.write('C', name, "old");
    std::string name = "C:\\CONFIG.OLD";
    EXPECT_EQ(next_backup_name(name), GetParam().result);
    EXPECT_EQ(name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, NextBackupName,
    ::testing::Values(BackupCase{"NoneExists", {}, "C:\\CONFIG.OLD", 1},
                      BackupCase{"TwoTaken", {"CONFIG.OLD", "CONFIG.OL2"}, "C:\\CONFIG.OL3", 1},
                      BackupCase{"GapAtTwo", {"CONFIG.OLD", "CONFIG.OL3"}, "C:\\CONFIG.OL2", 1},
                      BackupCase{"OneDigitNumbersTaken", numbered(2, 9), "C:\\CONFIG.O10", 1},
                      BackupCase{"GapAtFiftyFive", [] {
                                     auto names = numbered(2, 99);
                                     std::erase(names, "CONFIG.O55");
                                     return names;
                                 }(), "C:\\CONFIG.O55", 1},
                      BackupCase{"AllTaken", numbered(2, 99), "C:\\CONFIG.O99", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, DirectoryTakesABackupName) {
    mount_folder('C');
    std::filesystem::create_directories(machine_.drive('C') / "CONFIG.OLD");
    std::string name = "C:\\CONFIG.OLD";
    EXPECT_EQ(next_backup_name(name), 1);
    EXPECT_EQ(name, "C:\\CONFIG.OL2");
}

}  // namespace

namespace {

TEST_F(StartupTest, FailedReadEndsTheReading) {
    mount_folder('C');
    // A stream opened for writing cannot be read: every read fails.
    TextFile* file = text_open("C:\\W.TXT", "w");
    ASSERT_NE(file, nullptr);
    int calls = 0;
    EXPECT_EQ(split_text_lines(file, [&](const TextLine&) { ++calls; }), 0);
    EXPECT_EQ(calls, 0);
    text_close(file);
}

}  // namespace
