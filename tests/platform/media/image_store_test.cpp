// The image store and its journal, in this process and in children that die as a killed
// run does: the image unchanged until the commit, a committed journal finished (again after a
// stopped copy), and every other journal dropped or set aside and told; readonly changes no
// byte; journals of another image, of changed blocks, planted or writable by others are never
// applied; small images and diskette-sized volumes are fixed disks for C.
#include "support/machine_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/dos.h"
#include "platform/media/image_store.h"
#include "platform/media/journal.h"
#include "platform/run/host_setup.h"
#include "support/disk_images.h"
#include "support/run.h"

using namespace testing_support;
namespace journal = media::journal;
using testing_support::HardDisk;

namespace {

// Changes the run makes: 10,000 bytes from 3000 and 100 bytes at 50000, some of them
// twice, with the changes moved to the journal between.
void change(media::ImageStore& store) {
    std::vector<std::uint8_t> bytes(10000, 0xAB);
    EXPECT_TRUE(media::store_write(store, 3000, bytes));
    EXPECT_TRUE(media::store_write(store, 50000, std::span(bytes).first(100)));
    EXPECT_TRUE(media::store_flush(store));
    bytes.assign(50, 0xCD);
    EXPECT_TRUE(media::store_write(store, 3100, bytes));
}
std::string changed(std::string image) {
    std::fill_n(image.begin() + 3000, 10000, '\xAB');
    std::fill_n(image.begin() + 50000, 100, '\xAB');
    std::fill_n(image.begin() + 3100, 50, '\xCD');
    return image;
}

// A run in a child that makes the changes and dies as a kill leaves it: before its
// commit, or just after the commit frame is durable (before any byte of the image moves).
void die_after_changes(const fs::path& image, bool committed) {
    pid_t child = fork();
    if (child == 0) {
        media::ImageStore store;
        std::string reason;
        if (media::open_file_store(store, image.string(), true, reason) != 0) _exit(2);
        change(store);
        media::store_flush(store);
        if (committed) {
            std::vector<std::uint8_t> commit;
            media::journal::add_commit_frame(store, commit);
            if (pwrite(store.journal_fd, commit.data(), commit.size(), static_cast<off_t>(store.journal_end)) < 0) _exit(3);
            fdatasync(store.journal_fd);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class ImageStores : public MachineTest {
protected:
    fs::path image = machine_.root() / "plain.img";
    fs::path journal_file = machine_.root() / "plain.img.journal";
    std::string original;
    void SetUp() override {
        MachineTest::SetUp();
        original.assign(64 * 1024, '\0');
        for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>(i * 7);
        write_host_file(image, original);
        media::store_notices.clear();
    }
    // Opens the store and closes it again; gives the reason of a refusal ("" when opened).
    std::string open_store(bool writable) {
        media::ImageStore store;
        std::string reason;
        media::open_file_store(store, image.string(), writable, reason);
        return reason;
    }
    std::string notices() {
        std::string all;
        for (const auto& notice : media::store_notices) all += notice + "\n";
        media::store_notices.clear();
        return all;
    }
};

// A run that dies before its commit never touched the image: its journal is dropped at the
// next open, and that is told. One that dies after its commit is finished at the next
// open, again when the copy had been stopped half-way, and that is told too.
TEST_F(ImageStores, KilledRunsLeaveTheImageOldOrHaveTheirCommitFinished) {
    die_after_changes(image, false);
    EXPECT_EQ(read_host_file(image), original);
    ASSERT_TRUE(fs::exists(journal_file));
    EXPECT_EQ(fs::file_size(journal_file), journal::header_bytes + 6 * journal::frame_bytes);  // only what changed: five blocks, one twice
    EXPECT_EQ(open_store(true), "");
    EXPECT_EQ(notices(), "dropped " + journal_file.string() + ", the uncommitted changes of a run that did not end\n");
    EXPECT_FALSE(fs::exists(journal_file));
    EXPECT_EQ(read_host_file(image), original);

    for (bool stopped_half_way : {false, true}) {
        SCOPED_TRACE(stopped_half_way ? "copy stopped half-way" : "copy not begun");
        write_host_file(image, original);
        die_after_changes(image, true);
        EXPECT_EQ(read_host_file(image), original);
        if (stopped_half_way) {
            // The first block already copied, the others not.
            std::string half = original;
            std::copy_n(changed(original).begin(), 4096, half.begin());
            int fd = open(image.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, half.data(), 4096, 0), 4096);
            close(fd);
        }
        // A link of the user's to the journal: the journal's name goes, its content stays whole.
        const fs::path kept = machine_.root() / "kept-link";
        fs::remove(kept);
        fs::create_hard_link(journal_file, kept);
        const std::string journal_bytes = read_host_file(journal_file);
        EXPECT_EQ(open_store(true), "");
        EXPECT_EQ(notices(), "finished copying the committed changes of an earlier run from " + journal_file.string() + "\n");
        EXPECT_EQ(read_host_file(image), changed(original));
        EXPECT_FALSE(fs::exists(journal_file));
        EXPECT_TRUE(read_host_file(kept) == journal_bytes) << "a journal with another link was emptied";
    }
}

// readonly changes no byte of the image or its journal: an unfinished commit is refused with
// how to finish it, any other journal is left as it is and told.
TEST_F(ImageStores, ReadonlyLeavesImageAndLogAsTheyAre) {
    die_after_changes(image, true);
    const std::string journal_bytes = read_host_file(journal_file);
    EXPECT_EQ(open_store(false), "has an unfinished commit in " + journal_file.string() + "; run again without readonly to finish it");
    EXPECT_EQ(read_host_file(image), original);
    EXPECT_EQ(read_host_file(journal_file), journal_bytes);

    fs::remove(journal_file);
    die_after_changes(image, false);
    const std::string uncommitted = read_host_file(journal_file);
    EXPECT_EQ(open_store(false), "");
    EXPECT_EQ(notices(), journal_file.string() + " is left as it is and not used (readonly)\n");
    EXPECT_EQ(read_host_file(image), original);
    EXPECT_EQ(read_host_file(journal_file), uncommitted);
}

// A committed journal is applied only to its own image, over the state it was written for,
// and only when its owner and mode could not let another user forge it. Anything else is
// set aside under a numbered name, told, and the image used as it is.
TEST_F(ImageStores, LogsNotMadeForThisImageAreSetAsideAndNeverApplied) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& image, const fs::path& journal_file)> spoil;
        std::string why;
    };
    const fs::path other = machine_.root() / "other.img";
    const std::vector<Case> cases = {
        {"a journal of another image of the same size",
         [&](const fs::path&, const fs::path& journal_file) {
             write_host_file(other, original);
             die_after_changes(other, true);
             fs::rename(other.string() + ".journal", journal_file);
         },
         "it was written for another image"},
        {"the image made again at the same path",
         [&](const fs::path& image, const fs::path&) {
             // The old file held open, so that the new one cannot take its inode number.
             int old = open(image.c_str(), O_RDONLY);
             fs::remove(image);
             std::string made_again = original;
             made_again[100] = 'N';
             write_host_file(image, made_again);
             close(old);
         },
         "it was written for another image"},
        {"a block changed by another program after the commit",
         [&](const fs::path& image, const fs::path&) {
             int fd = open(image.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "mtools", 6, 50010), 6);
             close(fd);
         },
         "the image is not as the run that wrote it left it (restored, made again or changed since)"},
        {"a journal others can write",
         [&](const fs::path&, const fs::path& journal_file) { fs::permissions(journal_file, fs::perms::others_write, fs::perm_options::add); },
         "other users can write it"},
        {"a journal that names another file",
         [&](const fs::path&, const fs::path& journal_file) {
             fs::rename(journal_file, machine_.root() / "elsewhere");
             fs::create_symlink(machine_.root() / "elsewhere", journal_file);
         },
         "it is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_host_file(image, original);
        for (const auto& entry : fs::directory_iterator(machine_.root()))
            if (entry.path().filename().string().starts_with("plain.img.journal")) fs::remove(entry.path());
        die_after_changes(image, true);
        c.spoil(image, journal_file);
        const std::string before = read_host_file(image);
        EXPECT_EQ(open_store(true), "");
        EXPECT_EQ(notices(), "set aside " + journal_file.string() + " as " + journal_file.string() + ".1: " + c.why + "\n");
        EXPECT_TRUE(fs::exists(journal_file.string() + ".1"));
        EXPECT_EQ(read_host_file(image), before);
        EXPECT_FALSE(fs::exists(journal_file));
    }
    // Each one set aside takes the next free number, whatever its length: a journal takes its
    // name with its header whole, so a shorter file is never one.
    for (const auto& entry : fs::directory_iterator(machine_.root()))
        if (entry.path().filename().string().starts_with("plain.img.journal")) fs::remove(entry.path());
    write_host_file(image, original);
    die_after_changes(image, false);
    const std::string log_start = read_host_file(journal_file).substr(0, 20);
    const std::vector<std::pair<std::string, std::string>> others = {
        {"not a journal at all, but longer than a journal's header is: 64 bytes and some more", "it is not a journal of this program"},
        {"MINST", "it is not a journal of this program"},
        {log_start, "it is not a journal of this program"},
        {"", "it is empty"}};
    for (std::size_t k = 0; k < others.size(); ++k) {
        write_host_file(journal_file, others[k].first);
        EXPECT_EQ(open_store(true), "");
        EXPECT_EQ(notices(), "set aside " + journal_file.string() + " as " + journal_file.string() + "." + std::to_string(k + 1) + ": " +
                                 others[k].second + "\n");
        EXPECT_EQ(read_host_file(journal_file.string() + "." + std::to_string(k + 1)), others[k].first);
    }
    EXPECT_EQ(read_host_file(image), original);
}

// A journal that may be the only copy of changes half in the image is never deleted: damaged
// (a bit flipped, so its chain fails) or cut in its commit frame after the copy began, it
// is kept under a numbered name and the image refused with how to mend it. Cut before
// any byte of it reached the image, it is dropped as an uncommitted journal is.
TEST_F(ImageStores, ADamagedLogWhoseCopyMayHaveBegunIsKeptAndTheImageRefused) {
    struct Case {
        const char* name;
        bool copy_begun;
        std::function<void(std::string& bytes)> spoil;
        const char* told;  // "" for dropped
    };
    const std::vector<Case> cases = {
        {"a bit flipped, nothing copied", false, [](std::string& b) { b[journal::header_bytes + journal::frame_header_bytes + 10] ^= 1; },
         " is damaged"},
        {"a bit flipped, the copy begun", true, [](std::string& b) { b[journal::header_bytes + journal::frame_header_bytes + 10] ^= 1; },
         " is damaged"},
        {"the commit frame cut, the copy begun", true, [](std::string& b) { b.resize(b.size() - 8); }, " does not match the image"},
        {"the commit frame cut, nothing copied", false, [](std::string& b) { b.resize(b.size() - 8); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(machine_.root()))
            if (entry.path().filename().string().starts_with("plain.img.journal")) fs::remove(entry.path());
        write_host_file(image, original);
        die_after_changes(image, true);
        std::string bytes = read_host_file(journal_file);
        c.spoil(bytes);
        write_host_file(journal_file, bytes);
        if (c.copy_begun) {
            std::string half = original;
            std::copy_n(changed(original).begin(), 4096, half.begin());
            write_host_file(image, half);
        }
        const std::string before = read_host_file(image);
        const std::string reason = open_store(true);
        EXPECT_EQ(read_host_file(image), before);
        EXPECT_FALSE(fs::exists(journal_file));
        if (c.told[0] == '\0') {
            EXPECT_EQ(reason, "");
            EXPECT_EQ(notices(), "dropped " + journal_file.string() + ", the uncommitted changes of a run that did not end\n");
            continue;
        }
        EXPECT_EQ(reason, "its journal " + journal_file.string() + c.told + " and part of it may be in the image; it is kept as " +
                              journal_file.string() + ".1: check the image with a disk check (fsck.fat -a) or restore it from a backup, then remove " +
                              journal_file.string() + ".1");
        EXPECT_EQ(read_host_file(journal_file.string() + ".1"), bytes);
    }
}

// A journal planted by another user is set aside, never applied (needs root to make one).
TEST_F(ImageStores, LogOfAnotherUserIsSetAside) {
    if (geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    die_after_changes(image, true);
    ASSERT_EQ(chown(journal_file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(open_store(true), "");
    EXPECT_EQ(notices(), "set aside " + journal_file.string() + " as " + journal_file.string() + ".1: it belongs to another user\n");
    EXPECT_EQ(read_host_file(image), original);
}

// An image whose owner may not write it is read-only, root included; one lock per file,
// whatever name reaches it.
TEST_F(ImageStores, OwnerWriteBitAndTheLockHoldForEveryName) {
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(open_store(true), "cannot be opened for writing (readonly uses it read-only)");
    EXPECT_EQ(open_store(false), "");
    fs::permissions(image, fs::perms::owner_write, fs::perm_options::add);

    const fs::path link = machine_.root() / "hard-link.img";
    fs::create_hard_link(image, link);
    media::ImageStore first;
    std::string reason;
    ASSERT_EQ(media::open_file_store(first, image.string(), true, reason), 0) << reason;
    media::ImageStore second;
    EXPECT_EQ(media::open_file_store(second, link.string(), true, reason), -1);
    EXPECT_EQ(reason, "in use by another run");
}

// Another writer is found before it is harmed: a process that holds the image open for
// writing, or holds a byte-range lock on it as emulators do, is named and the image refused
// at open; a change by another program during the run fails the next write in place and
// the commit, told as such, and nothing of the run lands on it.
TEST_F(ImageStores, AnotherWriterIsRefusedAndAChangeByOneIsNeverCommittedOver) {
    for (bool by_lock : {false, true}) {
        SCOPED_TRACE(by_lock ? "a lock" : "open for writing");
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        if (holder == 0) {
            int fd = open(image.c_str(), by_lock ? O_RDONLY : O_RDWR);
            struct flock lock {};
            lock.l_type = F_RDLCK;
            lock.l_start = 100;
            lock.l_len = 1;
            if (fd < 0 || (by_lock && fcntl(fd, F_OFD_SETLK, &lock) != 0)) _exit(1);
            if (write(ready[1], "x", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        const std::string reason = open_store(true);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        EXPECT_EQ(reason.rfind("in use: ", 0), 0u) << reason;
        EXPECT_NE(reason.find(by_lock ? " holds a lock on it; close it first" : " holds it open for writing; close it first"),
                  std::string::npos)
            << reason;
        EXPECT_FALSE(fs::exists(journal_file));
    }

    media::ImageStore store;
    std::string reason;
    ASSERT_EQ(media::open_file_store(store, image.string(), true, reason), 0) << reason;
    media::store_mark_free(store, 8192, 16384);  // blocks 2 to 5 as free clusters
    std::vector<std::uint8_t> bytes(4096, 0x5A);
    EXPECT_TRUE(media::store_write(store, 0, bytes));     // journalled
    EXPECT_TRUE(media::store_write(store, 8192, bytes));  // in place
    EXPECT_TRUE(media::store_flush(store));
    usleep(20 * 1000);  // past the host clock's tick, as a user's program would be
    int other = open(image.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(other, "mtools", 6, 16384), 6);
    close(other);
    const std::string theirs = read_host_file(image);
    EXPECT_FALSE(media::store_write(store, 16384, bytes) && media::store_flush(store))
        << "a write in place over another program's change";
    std::string why;
    EXPECT_EQ(media::finish_store(store, why), media::StoreEnd::lost);
    EXPECT_EQ(why, "the image was changed by another program during the run");
    EXPECT_TRUE(read_host_file(image) == theirs);
    EXPECT_FALSE(fs::exists(journal_file));
}

// The image does not change before the end of the run, reads see the run's own writes,
// and the end copies them in and removes the journal.
TEST_F(ImageStores, TheImageChangesOnlyAtTheCommit) {
    {
        media::ImageStore store;
        std::string reason;
        ASSERT_EQ(media::open_file_store(store, image.string(), true, reason), 0) << reason;
        change(store);
        EXPECT_EQ(read_host_file(image), original);
        std::vector<std::uint8_t> seen(64 * 1024);
        ASSERT_TRUE(media::store_read(store, 0, seen));
        EXPECT_EQ(std::string(seen.begin(), seen.end()), changed(original));
        std::string why;
        EXPECT_EQ(media::finish_store(store, why), media::StoreEnd::kept) << why;
    }
    EXPECT_EQ(read_host_file(image), changed(original));
    EXPECT_FALSE(fs::exists(journal_file));
}

class SmallImages : public MachineTest {};

// Any MBR image or bare FAT volume is a fixed disk for C, whatever its size: a 2 MiB
// partitioned image, and bare volumes of the four diskette formats, are written and read
// back by mtools and fsck.fat.
TEST_F(SmallImages, SmallHardDisksAndDiskettesizedVolumesAreFixedDisksForC) {
    std::vector<HardDisk> disks;
    disks.push_back(testing_support::make_hard_disk(machine_.root() / "small.img", 2, true, "SMALL", 12));
    for (int kilobytes : {360, 720, 1200, 1440}) {
        const fs::path path = machine_.root() / ("bare" + std::to_string(kilobytes) + ".img");
        std::string output;
        ASSERT_EQ(testing_support::run_program({"mformat", "-i", path.string(), "-C", "-f", std::to_string(kilobytes), "::"}, output), 0)
            << output;
        HardDisk disk;
        disk.image = path;
        disk.bytes = fs::file_size(path);
        disks.push_back(disk);
    }
    for (const HardDisk& disk : disks) {
        SCOPED_TRACE(disk.image.string());
        ASSERT_FALSE(disk.image.empty());
        host_reset();
        mount("C=" + disk.image.string());
        EXPECT_EQ(dos_make_directory("C:\\NEW"), 0);
        EXPECT_EQ(write_dos("C:\\NEW\\FILE.TXT", "on a small disk"), 15);
        host_reset();
        EXPECT_EQ(testing_support::get_file(disk, "NEW/FILE.TXT"), "on a small disk");
        std::string report;
        EXPECT_EQ(testing_support::check_volume(disk, report), 0) << report;
    }
}

}  // namespace
