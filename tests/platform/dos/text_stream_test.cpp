// DOS text-mode streams: CR LF, Ctrl-Z, the end-of-file indicator, "a+" and write errors
// on a full disk.
#include "platform/dos.h"
#include "support/machine_fixture.h"

using namespace testing_support;

namespace {

class TextStreams : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        mount_folder('C');
        machine::set_start_drive('C');
    }
    // Every character text_getc gives until the end.
    static std::string read_all(TextFile* file) {
        std::string text;
        for (int c; (c = text_getc(file)) != text_end;) text += static_cast<char>(c);
        return text;
    }
};

TEST_F(TextStreams, ReadingTranslatesAndStopsAtCtrlZ) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A\r\nB\r\n", "A\nB\n"},
        {"A\nB", "A\nB"},
        {"A\rB\r", "A\rB\r"},              // a lone CR stays
        {"A\r\r\nB", "A\r\nB"},
        {"A\r\n\x1a" "B\r\n", "A\n"},       // nothing after the first Ctrl-Z
        {"\x1a", ""},
        {"", ""},
        {std::string("x\0y", 3), std::string("x\0y", 3)},
    };
    for (const auto& [disk, program] : cases) {
        write_host('C', "IN.TXT", disk);
        TextFile* file = text_open("IN.TXT", "r");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), program) << disk;
        EXPECT_TRUE(text_eof(file));
        EXPECT_FALSE(text_error(file));
        EXPECT_EQ(text_getc(file), text_end);
        EXPECT_EQ(text_close(file), 0);
    }
}

TEST_F(TextStreams, EndOfFileOnlyAfterAReadFindsNothing) {
    write_host('C', "AB.TXT", "AB");
    TextFile* file = text_open("C:\\ab.txt", "r");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(text_eof(file));
    EXPECT_EQ(text_getc(file), 'A');
    EXPECT_EQ(text_getc(file), 'B');
    EXPECT_FALSE(text_eof(file));  // the last character read, but nothing found missing yet
    EXPECT_EQ(text_getc(file), text_end);
    EXPECT_TRUE(text_eof(file));
    text_close(file);
    // A large file crosses the stream's read-ahead without losing a CR LF pair.
    std::string big, expected;
    for (int i = 0; i < 3000; ++i) {
        big += "line " + std::to_string(i) + "\r\n";
        expected += "line " + std::to_string(i) + "\n";
    }
    write_host('C', "BIG.TXT", big);
    file = text_open("BIG.TXT", "r");
    EXPECT_EQ(read_all(file), expected);
    text_close(file);
    EXPECT_EQ(text_open("MISSING.TXT", "r"), nullptr);
    EXPECT_EQ(text_open("BIG.TXT", "rb"), nullptr);
}

TEST_F(TextStreams, WritingMakesCrLf) {
    TextFile* file = text_open("C:\\out.txt", "w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_puts("FILES=99\nBUFFERS=", file), 0);
    EXPECT_EQ(text_printf(file, "%d\n", 20), 3);
    EXPECT_EQ(text_putc('\n', file), '\n');
    EXPECT_EQ(text_putc(26, file), 26);
    EXPECT_EQ(text_getc(file), text_end);  // not open for reading
    EXPECT_EQ(text_close(file), 0);
    EXPECT_EQ(read_host('C', "OUT.TXT"), "FILES=99\r\nBUFFERS=20\r\n\r\n\x1a");
    file = text_open("OUT.TXT", "w");  // "w" empties an existing file
    EXPECT_EQ(text_close(file), 0);
    EXPECT_EQ(read_host('C', "OUT.TXT"), "");
}

TEST_F(TextStreams, WritesOfAnySizeMakeCrLfAcrossTheWriteBuffer) {
    // Runs of newlines and of text of every length up to two of the bulk path's chunks,
    // over several write buffers, put in pieces of sizes about the chunk and the buffer.
    std::string text;
    std::uint32_t state = 11;
    while (text.size() < 150000) {
        state = state * 1103515245u + 12345u;
        const std::size_t run = (state >> 16) % 40;
        text += (state >> 8) % 3 == 0 ? std::string(run % 5, '\n') : std::string(run, static_cast<char>('a' + run % 26));
    }
    std::string expected;
    for (char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (std::size_t piece : {std::size_t{1}, std::size_t{15}, std::size_t{33}, std::size_t{4096},
                              std::size_t{32767}, std::size_t{40000}, text.size()}) {
        SCOPED_TRACE(piece);
        TextFile* file = text_open("C:\\OUT.TXT", "w");
        ASSERT_NE(file, nullptr);
        for (std::size_t at = 0; at < text.size(); at += piece)
            ASSERT_EQ(text_puts(std::string_view(text).substr(at, piece), file), 0);
        EXPECT_EQ(text_close(file), 0);
        EXPECT_TRUE(read_host('C', "OUT.TXT") == expected);
    }
}

TEST_F(TextStreams, AppendDropsAFinalCtrlZ) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"PATH C:\\DOS\r\n\x1a", "PATH C:\\DOS\r\nSET X=1\r\n"},
        {"PATH C:\\DOS\r\n", "PATH C:\\DOS\r\nSET X=1\r\n"},
        {"A\x1a" "B\r\n", "A\x1a" "B\r\nSET X=1\r\n"},  // only a Ctrl-Z that ends the file
        {"\x1a\x1a", "\x1aSET X=1\r\n"},
    };
    for (const auto& [before, after] : cases) {
        write_host('C', "AUTOEXEC.BAT", before);
        TextFile* file = text_open("C:\\AUTOEXEC.BAT", "a+");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(text_puts("SET X=1\n", file), 0);
        EXPECT_EQ(text_close(file), 0);
        EXPECT_EQ(read_host('C', "AUTOEXEC.BAT"), after);
    }
    // An open that writes nothing (a probe that the file can be written) leaves it whole.
    write_host('C', "CONFIG.MIV", "RETRACE=ON\r\n\x1a");
    TextFile* probe = text_open("C:\\CONFIG.MIV", "a+");
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(text_close(probe), 0);
    EXPECT_EQ(read_host('C', "CONFIG.MIV"), "RETRACE=ON\r\n\x1a");
    TextFile* file = text_open("C:\\new.bat", "a+");  // a missing file is created
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_getc(file), text_end);
    EXPECT_EQ(text_puts("ECHO\n", file), 0);
    EXPECT_EQ(text_close(file), 0);
    EXPECT_EQ(read_host('C', "NEW.BAT"), "ECHO\r\n");
}

TEST_F(TextStreams, WriteErrorOnAFullDiskSurfaces) {
    mount_folder('D', ",free=512,total=1024");
    TextFile* file = text_open("D:\\CONFIG.SYS", "w");
    ASSERT_NE(file, nullptr);
    int failures = 0;
    for (int i = 0; i < 100; ++i)
        if (text_puts("DEVICE=C:\\DOS\\HIMEM.SYS\n", file) != 0) ++failures;
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(text_error(file));
    EXPECT_EQ(text_putc('x', file), -1);
    EXPECT_EQ(text_printf(file, "%s", "more"), -1);
    EXPECT_EQ(text_close(file), -1);
    EXPECT_LE(fs::file_size(host('D', "CONFIG.SYS")), 512u);
}

}  // namespace

namespace {

TEST_F(TextStreams, ReadErrorEndsTheReading) {
    // Longer than the stream reads ahead, so that the reading meets the empty drive.
    const int length = 200000;
    write_host('A', "LONG.TXT", std::string(length, 'x'));
    mount_folder('A');
    TextFile* file = text_open("A:\\LONG.TXT", "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(text_getc(file), 'x');
    machine::changer_eject('A');  // the diskette comes out under the open file
    int read = 1;
    while (text_getc(file) != text_end) ASSERT_LT(++read, length);
    EXPECT_TRUE(text_error(file));
    EXPECT_TRUE(text_eof(file));
    EXPECT_EQ(text_getc(file), text_end);
    EXPECT_EQ(text_close(file), 0);  // nothing was written
    ASSERT_EQ(critical_errors.size(), 1u);
    EXPECT_EQ(critical_errors[0], std::make_pair(0, dos_error_not_ready));
}

}  // namespace

TEST_F(TextStreams, BlockReadsGiveWhatCharacterReadsGive) {
    // CR LF pairs, lone CRs and a Ctrl-Z placed across the stream's read-ahead boundaries.
    std::string content;
    for (int i = 0; content.size() < 20000; ++i) {
        content += std::string(static_cast<std::size_t>(i % 37), 'x');
        content += (i % 5 == 0) ? "\r" : "\r\n";
    }
    content += "tail\x1Ahidden";
    write_host('C', "T.TXT", content);

    std::string by_character;
    TextFile* file = text_open("C:\\T.TXT", "r");
    ASSERT_NE(file, nullptr);
    for (int c; (c = text_getc(file)) != text_end;) by_character += static_cast<char>(c);
    text_close(file);

    for (std::size_t chunk : {1u, 2u, 7u, 4095u, 4096u, 4097u, 26624u}) {
        file = text_open("C:\\T.TXT", "r");
        std::string by_block, buffer(chunk, '\0');
        while (!text_eof(file)) by_block.append(buffer.data(), text_read(file, buffer));
        text_close(file);
        EXPECT_EQ(by_block, by_character) << "chunk " << chunk;
    }
    EXPECT_EQ(by_character.substr(by_character.size() - 4), "tail");
}

namespace {

// A CR LF pair whose CR is the last byte of a read-ahead (64 KiB, and the other block sizes
// in use) is still one newline, read in bulk or character by character.
TEST_F(TextStreams, CrLfSplitAcrossTheReadAheadIsOneNewline) {
    for (std::size_t cr_at : {std::size_t{4095}, std::size_t{26623}, std::size_t{65535}, std::size_t{131071}}) {
        SCOPED_TRACE(cr_at);
        const std::string content = std::string(cr_at, 'a') + "\r\nb\r\n";
        const std::string expected = std::string(cr_at, 'a') + "\nb\n";
        write_host('C', "SPLIT.TXT", content);
        TextFile* file = text_open("C:\\SPLIT.TXT", "r");
        ASSERT_NE(file, nullptr);
        std::string by_block, buffer(block_bytes, '\0');
        while (!text_eof(file)) by_block.append(buffer.data(), text_read(file, buffer));
        text_close(file);
        EXPECT_EQ(by_block.size(), expected.size());
        EXPECT_TRUE(by_block == expected);
        file = text_open("C:\\SPLIT.TXT", "r");
        EXPECT_TRUE(read_all(file) == expected);
        text_close(file);
    }
}

}  // namespace

namespace {

// A copy in two parts, cut after any character, writes what text_puts writes for the
// characters that text_getc reads: line ends of every kind about the 64 KiB read-ahead, and
// nothing after the Ctrl-Z.
TEST_F(TextStreams, CopiesWriteWhatTheCharactersWrite) {
    const std::string around = std::string(65533, 'a') + "\n\r\r\n\rb\r\nc\n\nd\r";
    const std::vector<std::string> contents = {
        around + "\r\ne\x1ahidden", around + "\ne", std::string(65534, 'a') + "\r\nb", std::string(65535, 'a') + "\r\nb\n",
        std::string(65535, 'a') + "\n\n", "x\ny\r\nz", "\n", ""};
    for (const std::string& content : contents) {
        write_host('C', "FROM.TXT", content);
        TextFile* file = text_open("C:\\FROM.TXT", "r");
        const std::string characters = read_all(file);
        text_close(file);
        for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65533}, std::size_t{65534},
                                std::size_t{65535}, std::size_t{65536}, std::size_t{65538}, characters.size()}) {
            if (cut > characters.size()) continue;
            SCOPED_TRACE(testing::Message() << content.size() << " bytes cut at " << cut);
            file = text_open("C:\\WANTED.TXT", "w");
            text_puts(characters.substr(0, cut) + "#" + characters.substr(cut), file);
            text_close(file);
            TextFile* from = text_open("C:\\FROM.TXT", "r");
            TextFile* to = text_open("C:\\TO.TXT", "w");
            char last = '?';
            EXPECT_EQ(text_copy(from, to, cut, last), cut);
            EXPECT_EQ(last, cut ? characters[cut - 1] : '?');
            text_putc('#', to);
            EXPECT_EQ(text_copy(from, to, UINT64_MAX, last), characters.size() - cut);
            EXPECT_EQ(last, characters.empty() ? '?' : characters.back());
            EXPECT_FALSE(text_error(from));
            text_close(from);
            EXPECT_EQ(text_close(to), 0);
            EXPECT_TRUE(read_host('C', "TO.TXT") == read_host('C', "WANTED.TXT"));
        }
    }
}

}  // namespace
