// What the model keeps of the host folders it has looked at stays true through every change
// it makes: files made, replaced and deleted, directories made, renamed and removed, media changed; and
// a key the program waits for lets it see what changed on the host meanwhile.
#include "platform/dos.h"
#include "platform/run/host_setup.h"
#include "support/machine_fixture.h"

using namespace testing_support;

namespace {

class KeptDirectories : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        mount_folder('C');
        machine::set_start_drive('C');
    }
};

TEST_F(KeptDirectories, FilesMadeAndDeletedAreSeenAtOnce) {
    fs::create_directories(host('C', "DIR"));
    write_host('C', "DIR/x.txt", "lower");
    write_host('C', "DIR/X.TXT", "upper");
    EXPECT_FALSE(dos_exists("C:\\DIR\\NEW.DAT"));  // the miss lists the folder
    ASSERT_EQ(write_dos("C:\\DIR\\NEW.DAT", "made"), 4);
    EXPECT_TRUE(dos_exists("C:\\DIR\\NEW.DAT"));
    EXPECT_EQ(read_dos("C:\\DIR\\NEW.DAT"), "made");
    // Two host names answer to X.TXT: with the exact one deleted, the other still does.
    EXPECT_EQ(read_dos("C:\\DIR\\X.TXT"), "upper");
    EXPECT_EQ(dos_delete("C:\\DIR\\X.TXT"), 0);
    EXPECT_EQ(read_dos("C:\\DIR\\X.TXT"), "lower");
    EXPECT_EQ(dos_delete("C:\\DIR\\X.TXT"), 0);
    EXPECT_FALSE(dos_exists("C:\\DIR\\X.TXT"));
    // A file that dos_replace moves answers under its new name at once, and no longer under
    // its old one.
    EXPECT_EQ(dos_replace("C:\\DIR\\NEW.DAT", "C:\\DIR\\FRESH.DAT"), 0);
    EXPECT_FALSE(dos_exists("C:\\DIR\\NEW.DAT"));
    EXPECT_EQ(read_dos("C:\\DIR\\FRESH.DAT"), "made");
    EXPECT_EQ(dos_replace("C:\\DIR\\FRESH.DAT", "C:\\DIR\\NEW.DAT"), 0);
    EXPECT_FALSE(dos_exists("C:\\DIR\\FRESH.DAT"));
    EXPECT_EQ(dos_delete("C:\\DIR\\NEW.DAT"), 0);
    EXPECT_FALSE(dos_exists("C:\\DIR\\NEW.DAT"));
    EXPECT_TRUE(fs::is_empty(host('C', "DIR")));
}

TEST_F(KeptDirectories, DirectoriesRenamedRemovedAndMadeAgain) {
    ASSERT_EQ(dos_make_directory("C:\\OLD"), 0);
    ASSERT_EQ(dos_make_directory("C:\\OLD\\SUB"), 0);
    ASSERT_EQ(write_dos("C:\\OLD\\SUB\\F.DAT", "f"), 1);
    EXPECT_EQ(dos_rename("C:\\OLD", "C:\\NEW"), 0);
    EXPECT_FALSE(dos_exists("C:\\OLD\\SUB\\F.DAT"));
    EXPECT_FALSE(dos_exists("C:\\OLD"));
    EXPECT_EQ(read_dos("C:\\NEW\\SUB\\F.DAT"), "f");

    EXPECT_EQ(dos_delete("C:\\NEW\\SUB\\F.DAT"), 0);
    EXPECT_EQ(dos_remove_directory("C:\\NEW\\SUB"), 0);
    EXPECT_FALSE(dos_exists("C:\\NEW\\SUB"));
    EXPECT_FALSE(dos_exists("C:\\NEW\\SUB\\F.DAT"));
    ASSERT_EQ(dos_make_directory("C:\\NEW\\SUB"), 0);
    EXPECT_TRUE(dos_exists("C:\\NEW\\SUB"));
    EXPECT_FALSE(dos_exists("C:\\NEW\\SUB\\F.DAT"));
    ASSERT_EQ(write_dos("C:\\NEW\\SUB\\G.DAT", "g"), 1);
    EXPECT_TRUE(fs::exists(host('C', "NEW/SUB/G.DAT")));
}

TEST_F(KeptDirectories, AnotherDisketteAnswersForItself) {
    fs::create_directories(host('A', "d1/SET"));
    fs::create_directories(host('A', "d2/set"));
    write_host('A', "d1/SET/PIECE.001", "one");
    write_host('A', "d2/set/piece.002", "two");
    mount("A=" + host('A', "d1").string());
    mount("A=" + host('A', "d2").string());
    EXPECT_EQ(read_dos("A:\\SET\\PIECE.001"), "one");
    EXPECT_FALSE(dos_exists("A:\\SET\\PIECE.002"));
    ASSERT_EQ(machine::changer_swap('A'), 0);
    EXPECT_FALSE(dos_exists("A:\\SET\\PIECE.001"));
    EXPECT_EQ(read_dos("A:\\SET\\PIECE.002"), "two");
    ASSERT_EQ(machine::changer_swap('A'), 0);
    EXPECT_EQ(read_dos("A:\\SET\\PIECE.001"), "one");
}

TEST_F(KeptDirectories, AKeyLetsTheProgramSeeWhatChangedOnTheHost) {
    std::string error;
    ASSERT_EQ(host_set_key_script("Enter Enter", error), 0) << error;
    EXPECT_FALSE(dos_exists("C:\\LATE.DAT"));
    write_host('C', "late.dat", "put there while the program waited");
    dos_key_wait();
    EXPECT_TRUE(dos_exists("C:\\LATE.DAT"));
    fs::remove(host('C', "late.dat"));
    dos_key_wait();
    EXPECT_FALSE(dos_exists("C:\\LATE.DAT"));
}

}  // namespace
