// Where the output goes: regular files are replaced atomically (through
// symlinks, keeping mode, owner and hard links); anything else is written
// straight through; every destination is checked before any work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "test_signals.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testing_signals::Bytes;

// Uses lstat, not stat, so a symlink reports itself instead of its target. The buffer starts
// zeroed: for a path that does not exist the mode stays 0 and the S_IS... checks on it are false.
struct stat Lstat(const fs::path& p)
{
    struct stat st {};
    lstat(p.c_str(), &st);
    return st;
}

// Fixture for one input and one output. SetUp converts the input to an ordinary file once, and the
// tests then send the same conversion to a less ordinary destination and compare the audio with
// that reference.
class Destination : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 12000 samples at 8000 Hz are 1.5 s; at speed 1.5 they come out as about 1 s, or 16 kB of
        // 16-bit mono.
        tool::WriteAudio(dir_ / "in.wav", testing_signals::SpeechLike(12000, 21), 8000, 1);
        const tool::Result r = tool::RunTool({"-q", "-s", "1.5", In(), (dir_ / "ref.wav").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        reference_ = tool::ReadAudio(dir_ / "ref.wav").pcm;
        // An empty reference would let a run that wrote no audio pass the comparisons with it.
        ASSERT_FALSE(reference_.empty());
    }
    std::string In() const { return (dir_ / "in.wav").string(); }
    // Must keep the same options as the run in SetUp, since the tests expect the audio to equal
    // reference_ byte for byte.
    tool::Result Run(const std::string& output) { return tool::RunTool({"-q", "-s", "1.5", In(), output}); }
    // The marker is the fixed part of the temporary file's name, so this catches one left behind
    // whatever output it was made for.
    void ExpectNoTemporaryFiles() const { EXPECT_TRUE(tool::FilesContaining(dir_.path(), ".lentavo-").empty()); }

    tool::TempDir dir_;
    // The audio of ref.wav as read back, without its header, so it can also be compared with bytes
    // caught from a pipe or used as raw input.
    Bytes reference_;
};

// The rename replaced the symlink itself with a regular file.
TEST_F(Destination, SymlinkIsFollowedAndItsTargetReplaced)
{
    fs::create_directory(dir_ / "real");
    tool::WriteText(dir_ / "real" / "target.wav", "old");
    // The target is relative, so it counts from the link's own directory and not from the
    // directory the tool runs in.
    fs::create_symlink("real/target.wav", dir_ / "link.wav");
    // This link's target does not exist yet: the run has to create real/new.wav through the link
    // instead of failing or replacing the link.
    fs::create_symlink("real/new.wav", dir_ / "dangling.wav");
    for (const char* link : {"link.wav", "dangling.wav"}) {
        const tool::Result r = Run((dir_ / link).string());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(Lstat(dir_ / link).st_mode)) << link;
    }
    EXPECT_EQ(tool::ReadAudio(dir_ / "real" / "target.wav").pcm, reference_);
    EXPECT_EQ(tool::ReadAudio(dir_ / "real" / "new.wav").pcm, reference_);
    ExpectNoTemporaryFiles();
    // A rename cannot cross file systems, so a temporary file for these outputs belongs beside the
    // target, in real, and that directory needs its own check.
    EXPECT_TRUE(tool::FilesContaining(dir_ / "real", ".lentavo-").empty());
}

// The temporary file's mode (0644 from the umask) and owner replaced the
// original's.
TEST_F(Destination, ReplacedFileKeepsItsModeAndOwner)
{
    const fs::path out = dir_ / "private.wav";
    tool::WriteText(out, "old");
    // Set with chmod after the file exists, because the mode given at creation is cut down by the
    // umask.
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    // Only root can give a file to another user, so the owner is changed and checked only then;
    // the mode is checked for every user.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 4321, 4321), 0);
    }
    const tool::Result r = Run(out.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const struct stat st = Lstat(out);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so an extra special bit would fail too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
    EXPECT_EQ(tool::ReadAudio(out).pcm, reference_);
}

// A rename gives the name a new inode, so the other links kept the old audio.
TEST_F(Destination, HardLinkedFileIsRewrittenSoEveryLinkSeesTheNewAudio)
{
    tool::WriteText(dir_ / "a.wav", "old audio, longer than the new header is");
    fs::create_hard_link(dir_ / "a.wav", dir_ / "b.wav");
    // Taken before the run: the same number afterwards shows that the file was rewritten in place
    // and not swapped for another.
    const ino_t inode = Lstat(dir_ / "a.wav").st_ino;
    const tool::Result r = Run((dir_ / "a.wav").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lstat(dir_ / "a.wav").st_ino, inode);
    // Two links still on b.wav mean that both names share one inode; the audio is then read
    // through the name the tool was not given.
    EXPECT_EQ(Lstat(dir_ / "b.wav").st_nlink, 2u);
    EXPECT_EQ(tool::ReadAudio(dir_ / "b.wav").pcm, reference_);
    ExpectNoTemporaryFiles();
}

// The temporary name (".NAME.lentavo-XXXXXX") was 16 bytes longer than the
// output's: names from 240 bytes up failed with "File name too long".
TEST_F(Destination, NamesUpToTheLongestAFileSystemTakesCanBeWritten)
{
    const std::string accented = "\xC3\xA9";  // two bytes, which a cut must not split
    // With 16 bytes added, 239 just reaches the usual limit of 255 and 240 passes it; 255 is the
    // longest name itself.
    for (const std::size_t length : {239u, 240u, 250u, 255u}) {
        for (const std::string& letter : {std::string("a"), accented}) {
            std::string name;
            // The 4 keeps room for ".wav". Whole letters are added while they fit, so a two-byte
            // letter may leave one byte over.
            while (name.size() + letter.size() + 4 <= length) {
                name += letter;
            }
            // Fills the gap in front. For length 239 the accented letters take 234 bytes and one
            // 'b' makes 235, plus 4 is 239; for 240 they take 236 and no 'b' is needed. The
            // letters thus start at odd offsets in one name and at even ones in the other, so a
            // cut at a given byte would split a letter in one of them.
            name = std::string(length - 4 - name.size(), 'b') + name + ".wav";
            ASSERT_EQ(name.size(), length);
            const fs::path out = dir_ / name;
            // The order matters: the first pass creates the file, and the second finds it there
            // and has to replace it.
            for (const bool existing : {false, true}) {
                const tool::Result r = Run(out.string());
                ASSERT_EQ(r.status, 0) << length << (existing ? " replacing: " : ": ") << r.err;
                EXPECT_EQ(tool::ReadAudio(out).pcm, reference_) << length;
            }
            fs::remove(out);
        }
    }
    ExpectNoTemporaryFiles();
}

// A FIFO was replaced by a regular file; its reader got nothing.
TEST_F(Destination, FifoIsWrittenStraightThroughAndStaysAFifo)
{
    const fs::path fifo = dir_ / "player.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never blocks: the output (16 kB) fits in the FIFO's
    // buffer, so the tool finishes and the audio waits there.
    const int player = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader has to be open before the tool starts, because opening a FIFO for writing
    // normally waits until someone has it open for reading.
    ASSERT_GE(player, 0);
    const tool::Result r = Run(fifo.string());
    std::string heard;
    char buffer[4096];
    // The tool has ended by now, so read hands over what is buffered and then returns 0, as no
    // writer is left.
    for (ssize_t n = 0; (n = read(player, buffer, sizeof buffer)) > 0;) {
        heard.append(buffer, static_cast<std::size_t>(n));
    }
    // Closed before the assertions, since a failing ASSERT returns from the test at once and would
    // leave the descriptor open.
    close(player);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    EXPECT_EQ(heard.substr(0, 4), "RIFF");
    EXPECT_EQ(tool::ReadAudioBytes(heard).pcm, reference_);
    ExpectNoTemporaryFiles();
}

// One output format for FifoFormat, with how strictly the bytes from the FIFO can be compared with
// those of a regular file.
struct FifoCase {
    const char* extension;
    bool sameBytes;  // as written to a file; WAV's sizes and Ogg's serial numbers differ
};

// GoogleTest finds this by argument-dependent lookup and shows the extension in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const FifoCase& c, std::ostream* os)
{
    *os << c.extension;
}

// Runs the same conversion to a regular file and to a FIFO, once for each format, and holds the
// second result against the first.
class FifoFormat : public ::testing::TestWithParam<FifoCase> {};

// FLAC on a FIFO ended in a second STREAMINFO, 27 bytes that libsndfile
// wrote where it meant to go back to the start ("lost sync" in sox).
TEST_P(FifoFormat, GetsAFileAsGoodAsARegularOne)
{
    const FifoCase& c = GetParam();
    tool::TempDir dir;
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(16000, 23), 8000, 1);
    const std::string name = std::string("out.") + c.extension;
    const tool::Result file = tool::RunTool({"-q", "-s", "1.5", (dir / "in.wav").string(), (dir / name).string()});
    ASSERT_EQ(file.status, 0) << file.err;
    // The whole file, header included, for the formats whose output has to match byte for byte.
    const std::string expected = tool::ReadText(dir / name);

    const fs::path fifo = dir / ("fifo." + std::string(c.extension));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string heard;
    // Opening the FIFO here waits until the tool opens its end, so the reader needs a thread of
    // its own. It keeps emptying the FIFO, so the output may be larger than the FIFO's buffer.
    std::thread player([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n = 0; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) {
            heard.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    });
    // TMPDIR is the test's own directory, so a spool file left behind would turn up in the last
    // check.
    const tool::Result r = tool::RunTool({"-q", "-s", "1.5", (dir / "in.wav").string(), fifo.string()}, {},
                                         {"TMPDIR=" + dir.path().string()});
    // Joined before anything is asserted: heard belongs to the thread until then, and leaving the
    // test with the thread still joinable would terminate the whole program.
    player.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
    const tool::Audio got = tool::ReadAudioBytes(heard);
    const tool::Audio want = tool::ReadAudio(dir / name);
    // Checks the container and the encoding, which equal audio alone would not prove.
    EXPECT_EQ(got.format, want.format);
    EXPECT_FALSE(got.pcm.empty());
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
    EXPECT_TRUE(got.pcm == want.pcm);
    if (c.sameBytes) {
        // The size is compared on its own first because a difference in length gives a short,
        // readable message.
        EXPECT_EQ(heard.size(), expected.size());
        EXPECT_TRUE(heard == expected);
    }
    // The marker has no leading dot here, so it matches the names of hidden temporary files as
    // well as names that begin with it.
    EXPECT_TRUE(tool::FilesContaining(dir.path(), "lentavo-").empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, FifoFormat,
                         ::testing::Values(FifoCase{"wav", false}, FifoCase{"rf64", true}, FifoCase{"w64", true},
                                           FifoCase{"flac", true}, FifoCase{"ogg", false}, FifoCase{"opus", false},
                                           FifoCase{"mp3", true}, FifoCase{"aiff", true}, FifoCase{"au", true},
                                           FifoCase{"caf", true}),
                         [](const ::testing::TestParamInfo<FifoCase>& info) {
                             // Becomes the end of the test's name, where GoogleTest takes only
                             // letters, digits and underscores; every extension listed fits that.
                             return std::string(info.param.extension);
                         });

// These tests use their own names for the devices: run as root against a
// tool that replaces its destination, /dev/null, /dev/full and /dev/stdout
// themselves would be replaced by regular files.
class Device : public Destination {
protected:
    // A node of the same device as /dev/NAME, in the test's directory when
    // running as root (where the system's node could be harmed); the
    // system's own where no node can be made or used there (no CAP_MKNOD, a
    // nodev mount).
    fs::path Node(const char* name, unsigned minor)
    {
        const fs::path system = fs::path("/dev") / name;
        // An ordinary user cannot normally replace entries in /dev, so the system's node is used
        // directly.
        if (geteuid() != 0) {
            return system;
        }
        const fs::path node = dir_ / name;
        // Major number 1 holds Linux's memory devices; the callers pass minor 3 for null and 7 for
        // full.
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) {
            return system;
        }
        // mknod can succeed where the node still cannot be opened, as on a nodev mount, so it is
        // opened once as a trial. If that fails the node is removed again and the system's is
        // used.
        const int fd = open(node.c_str(), O_WRONLY);
        if (fd < 0) {
            fs::remove(node);
            return system;
        }
        close(fd);
        return node;
    }
};

// /dev/stdout is a symlink to /proc/self/fd/1; the rename replaced the link.
TEST_F(Device, ALinkToStandardOutputReachesIt)
{
    // /proc/self is resolved by the process that opens it, so the link leads to the tool's own
    // standard output, which the runner collects in r.out, and not to the test's.
    fs::create_symlink("/proc/self/fd/1", dir_ / "stdout");
    const tool::Result r = Run((dir_ / "stdout").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(Lstat(dir_ / "stdout").st_mode));
    EXPECT_EQ(tool::ReadAudioBytes(r.out).pcm, reference_);
}

// Reopening /proc/self/fd/1 made a new, truncating descriptor: `>> log`
// lost the log.
TEST_F(Device, StandardOutputKeepsItsAppendMode)
{
    // Raw input and output have no header and no speed is asked for, so the number of bytes added
    // to the log is known exactly.
    tool::WriteText(dir_ / "in.raw", std::string(reference_.begin(), reference_.end()));
    tool::WriteText(dir_ / "log", "log line\n");
    fs::create_symlink("/proc/self/fd/1", dir_ / "stdout");  // as /dev/stdout is
    // The shell makes the appending descriptor with >>. The single quotes keep a path with spaces
    // in one piece.
    const std::string command = std::string("'") + LENTAVO_TOOL_PATH + "' -q --raw '" + (dir_ / "in.raw").string() +
                                "' '" + (dir_ / "stdout").string() + "' >> '" + (dir_ / "log").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string log = tool::ReadText(dir_ / "log");
    EXPECT_EQ(log.substr(0, 9), "log line\n");
    // The first 9 bytes are the old line. Truncating would lose them and writing from offset 0
    // would cover them; the total of 9 plus the audio also shows that nothing was cut or written
    // twice.
    EXPECT_EQ(log.size(), 9 + reference_.size());
}

// As root, /dev/null itself was replaced by a regular file.
TEST_F(Device, NullStaysADevice)
{
    const fs::path null = Node("null", 3);
    const tool::Result r = Run(null.string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Lstat does not follow links, so neither a regular file nor a symlink put in the node's place
    // would pass.
    EXPECT_TRUE(S_ISCHR(Lstat(null).st_mode));
    ExpectNoTemporaryFiles();
}

// Every write to this device fails with ENOSPC, so a full disk can be tested without filling one.
// Both a WAV input and a raw one must give the same status and message.
TEST_F(Device, FullFailsWithStatus2AndTheReason)
{
    const fs::path full = Node("full", 7);
    tool::WriteText(dir_ / "in.raw", std::string(reference_.begin(), reference_.end()));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{In(), full.string()}, {"--raw", (dir_ / "in.raw").string(), full.string()}}) {
        // The options are put in front here so that both argument lists stay short; -q is left
        // out.
        std::vector<std::string> all = {"-s", "1.5"};
        all.insert(all.end(), args.begin(), args.end());
        const tool::Result r = tool::RunTool(all);
        EXPECT_EQ(r.status, 2) << r.err;
        // The whole message is matched, so the program's name, the path as given and the system's
        // reason must stand together in this order.
        EXPECT_NE(r.err.find("lentavo: " + full.string() + ": cannot write: No space left on device"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(S_ISCHR(Lstat(full).st_mode));
    }
    ExpectNoTemporaryFiles();
}

// The output directory did not exist, or was a directory: found out only
// after reading (and converting) the whole input. With standard input a pipe
// that never delivers, the checks must answer without waiting for it.
TEST_F(Destination, IsCheckedBeforeAnyInputIsRead)
{
    // An output that cannot be written and a piece of the message expected for it.
    struct Case {
        std::string output;
        const char* message;
    };
    fs::create_directory(dir_ / "adir");
    // The output is a directory, its parent is missing, or its parent is a regular file. In the
    // last two cases the message has to name the parent, as that is where the trouble lies.
    const Case cases[] = {
        {(dir_ / "adir").string(), "adir: is a directory"},
        {(dir_ / "nodir" / "out.wav").string(), "nodir: No such file or directory"},
        {(dir_ / "in.wav" / "out.wav").string(), "in.wav: Not a directory"},
    };
    for (const Case& c : cases) {
        // Standard input is a pipe whose writing end the test holds without sending anything, so a
        // tool that reads first gets neither data nor an end.
        tool::Child child = tool::Spawn({"-q", "-", c.output}, true, false);
        const tool::Ending end = tool::WaitFor(child.pid, 30);
        // Closed only after the wait. Closing it earlier would give the tool an end of input, and
        // a check made too late would no longer show up as a hang.
        close(child.in);
        const std::string err = tool::ReadText(child.errPath);
        fs::remove(child.errPath);
        EXPECT_FALSE(end.hung) << c.output;
        EXPECT_EQ(end.code, 2) << c.output;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    ExpectNoTemporaryFiles();
}

// The same missing $TMPDIR is used twice: a regular file as standard input must work without it,
// while input and output through pipes must fail and name it.
TEST_F(Destination, TmpdirIsNamedWhenTheSpoolCannotBeMade)
{
    tool::WriteAudio(dir_ / "in.flac", testing_signals::SpeechLike(8000, 2), 8000, 1,
                     SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const tool::Result r =
        tool::RunTool({"-", (dir_ / "out.wav").string()}, dir_ / "in.flac", {"TMPDIR=" + (dir_ / "notmp").string()});
    EXPECT_EQ(r.status, 0) << "a redirected file needs no spool: " << r.err;
    const tool::Result piped = tool::RunBetweenPipes({"-q", "-", "-"}, dir_ / "in.flac", dir_ / "notmp");
    EXPECT_EQ(piped.status, 2);
    // The message has to give both the variable and its value, so the user sees which setting to
    // change.
    EXPECT_NE(piped.err.find("$TMPDIR (" + (dir_ / "notmp").string() + "): No such file or directory"),
              std::string::npos)
        << piped.err;
}

// With standard input closed, the first file the tool opened (its temporary
// output) took descriptor 0 and was read back as the input.
TEST_F(Destination, ClosedStandardStreamsAreRefusedNotReused)
{
    // A shell redirection that closes one standard stream, the arguments that use this stream, and
    // the refusal expected.
    struct Case {
        const char* redirect;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"<&-", {"-", (dir_ / "out.wav").string()}, "standard input: cannot read: standard input is closed"},
        {">&-", {In(), "-"}, "standard output: cannot write: standard output is closed"},
    };
    for (const Case& c : cases) {
        // Run through the shell, whose <&- and >&- start the tool with the descriptor really
        // closed and not just empty.
        std::string command = std::string("'") + LENTAVO_TOOL_PATH + "' -q";
        for (const std::string& a : c.args) {
            command += " '" + a + "'";
        }
        command += std::string(" ") + c.redirect + " 2> '" + (dir_ / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        // system returns a wait status, not the exit code: an exit with 2 arrives as 512 on Linux,
        // so it is unpacked, after making sure that no signal ended the shell.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.redirect << " " << status;
        EXPECT_NE(tool::ReadText(dir_ / "err.txt").find(c.message), std::string::npos)
            << tool::ReadText(dir_ / "err.txt");
        // In the first case this proves that the refusal came before the output was created.
        EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
    }
    fs::remove(dir_ / "err.txt");
    ExpectNoTemporaryFiles();
}

// A file system of 64 KiB of its own, mounted for one test (root only).
class SmallFileSystem {
public:
    // The directory is made first because a mount needs an existing place. If the mount fails, or
    // is not tried for lack of root, an ordinary directory without a size limit remains, so
    // callers must ask Mounted() before relying on the 64 KiB.
    explicit SmallFileSystem(const fs::path& at) : at_(at)
    {
        fs::create_directory(at);
        mounted_ = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_) {
            // MNT_DETACH takes the mount out of the tree even while something still has a file
            // open there. Both users create this object after their TempDir, so it is unmounted
            // while that directory still exists.
            umount2(at_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same place a second time, so copying is ruled out.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Every output format, by extension, with 20 s of 48 kHz stereo to write:
// more than 64 KiB in each of them.
class FullDisk : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        // 480,000 samples are 10 s at 48 kHz; Args halves the speed, which makes the 20 s. To
        // exceed 64 KiB in that time a format needs only a little over 26 kbit/s.
        const Bytes mono = testing_signals::SpeechLike(48000 * 10, 13);
        Bytes stereo;
        for (std::size_t j = 0; j < mono.size() / 2; ++j) {
            // The right channel is the left one with the two bytes of each sample swapped: the
            // bytes 01 00, a 1 in little-endian order, become 00 01, which is 256. The channels
            // therefore differ greatly, and an encoder saves little by joining them.
            stereo.insert(stereo.end(), {mono[2 * j], mono[2 * j + 1], mono[2 * j + 1], mono[2 * j]});
        }
        tool::WriteAudio(dir_ / "in.wav", stereo, 48000, 2);
    }
    std::vector<std::string> Args(const fs::path& output) const
    {
        return {"-q", "-s", "0.5", (dir_ / "in.wav").string(), output.string()};
    }
    // Shared by both kinds of full disk: status 2, a message naming the destination and the
    // system's reason, the old file as it was and no temporary file beside it.
    void ExpectFailedKeepingTheOldFile(const tool::Result& r, const fs::path& old, const std::string& reason) const
    {
        EXPECT_EQ(r.status, 2) << r.err;
        // Stops after "cannot " because what could not be done may differ between formats; the
        // reason is looked for separately.
        EXPECT_NE(r.err.find("lentavo: " + old.string() + ": cannot "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_TRUE(tool::ReadText(old) == "PRECIOUS") << "the old file was replaced";
        EXPECT_TRUE(tool::FilesContaining(old.parent_path(), ".lentavo-").empty());
    }
    // The extension comes from the test's parameter and decides which format the tool writes. The
    // directory is the small mount in one test and a plain directory in the other.
    fs::path Old() const { return dir_ / "full" / (std::string("old.") + GetParam()); }

    tool::TempDir dir_;
};

// MP3 exited 0, said "6.00 s out" and put the 61,440 bytes that fitted in
// place of the old file: the encoder's writes went unchecked.
TEST_P(FullDisk, AFullFileSystemFailsWithStatus2AndKeepsTheOldFile)
{
    const SmallFileSystem full(dir_ / "full");
    if (!full.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // Written after the mount, which would otherwise hide it. It takes only 8 bytes, so nearly all
    // of the 64 KiB is left for the output to run out of.
    tool::WriteText(Old(), "PRECIOUS");
    ExpectFailedKeepingTheOldFile(tool::RunTool(Args(Old())), Old(), std::strerror(ENOSPC));
}

// `ulimit -f` with SIGXFSZ ignored: writes past the limit fail with EFBIG.
TEST_P(FullDisk, AFileSizeLimitFailsWithStatus2AndKeepsTheOldFile)
{
    fs::create_directory(dir_ / "full");
    tool::WriteText(Old(), "PRECIOUS");
    // The limit applies to the tool's process only; the fixture's input of nearly 2 MB is far
    // above it. No mount is involved, so this test also runs without root.
    tool::ChildSetup limited;
    limited.fileSizeLimit = 64 * 1024;
    // By default the signal ends the process, and the tool could then neither report the error nor
    // exit with 2.
    limited.ignoreFileSizeSignal = true;
    ExpectFailedKeepingTheOldFile(tool::RunToolWith(Args(Old()), limited), Old(), std::strerror(EFBIG));
}

// FLAC for a FIFO is finished in $TMPDIR first: a full $TMPDIR is named.
TEST(FullTmpdir, FailsAFifoOutputThatIsFinishedThereFirst)
{
    tool::TempDir dir;
    // Only the spool directory is small. The input and the FIFO lie outside it, so the lack of
    // space can only come from $TMPDIR.
    const SmallFileSystem full(dir / "tmp");
    if (!full.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    tool::WriteAudio(dir / "in.wav", testing_signals::SpeechLike(480000, 13), 48000, 1);
    const fs::path fifo = dir / "player.flac";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reads and throws away whatever arrives. It is there so that the tool's opening of the FIFO
    // finds a reader and does not wait forever.
    std::thread player([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[4096];
        while (fd >= 0 && read(fd, buffer, sizeof buffer) > 0) {
        }
        close(fd);
    });
    const tool::Result r = tool::RunTool({"-q", "-s", "0.5", (dir / "in.wav").string(), fifo.string()}, {},
                                         {"TMPDIR=" + (dir / "tmp").string()});
    // The reader ends when the tool's end of the FIFO closes, so it is joined once the tool is
    // done and before the checks.
    player.join();
    EXPECT_EQ(r.status, 2);
    // Names the destination and the spool directory together, since the FIFO alone would not
    // explain "No space left on device".
    EXPECT_NE(r.err.find(fifo.string() + ": cannot finish FLAC in $TMPDIR (" + (dir / "tmp").string() +
                         ") before copying it out: " + std::strerror(ENOSPC)),
              std::string::npos)
        << r.err;
}

// Each extension runs both FullDisk tests, which makes twenty in all.
INSTANTIATE_TEST_SUITE_P(Formats, FullDisk,
                         ::testing::Values("wav", "rf64", "w64", "flac", "ogg", "opus", "mp3", "aiff", "au", "caf"));

// A batch that must be refused. Status 1 stands for a request that makes no sense, such as two
// results with one name, and 2 for a directory that the file system does not let the tool use.
struct BatchCase {
    const char* name;
    std::vector<std::string> args;  // "@x" is x in the test's directory
    int status;
    // Each must appear somewhere in standard error; an '@' becomes the test's directory and a
    // slash, at any place in the text.
    std::vector<std::string> messages;
};

void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds the same small tree for each case, runs the tool once and then checks that the tree is as
// it was.
class BatchDestination : public ::testing::TestWithParam<BatchCase> {};

// Batch mode wrote one of two same-named results, replaced inputs in their
// own directory, took -o "" for INPUT OUTPUT mode and wrote "DIR/-".
TEST_P(BatchDestination, IsRefusedBeforeAnyWork)
{
    tool::TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "out");
    // Another name for a, so that writing an input over itself must be recognised through a
    // symlink, where the paths differ as text.
    fs::create_directory_symlink("a", dir / "alias");
    // Two files named x.wav in different directories clash in one output directory; y.wav clashes
    // with neither.
    for (const char* name : {"a/x.wav", "b/x.wav", "a/y.wav"}) {
        tool::WriteAudio(dir / name, testing_signals::SpeechLike(8000, 1), 8000, 1);
    }
    tool::WriteText(dir / "plain", "not a directory");
    tool::WriteText(dir / "c.m4a", "an input whose name gives no output format");
    const std::string before = tool::ReadText(dir / "a/x.wav");
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // An empty argument passes through unchanged: a[0] of an empty std::string is the null
        // character, not an error. The case with an empty directory name depends on this.
        args.push_back(a[0] == '@' ? (dir / a.substr(1)).string() : a);
    }
    const tool::Result r = tool::RunTool(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    for (std::string m : GetParam().messages) {
        // Replaces every '@', as a message can hold three paths. The search starts from the front
        // each time, so it relies on the directory's own path having no '@'.
        for (std::size_t at = m.find('@'); at != std::string::npos; at = m.find('@')) {
            m.replace(at, 1, dir.path().string() + "/");
        }
        EXPECT_NE(r.err.find(m), std::string::npos) << "wanted: " << m << "\ngot: " << r.err;
    }
    // Also covers the clash into @out/new: that directory must not have been made for a batch that
    // was refused.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_EQ(tool::ReadText(dir / "a/x.wav"), before);
    EXPECT_EQ(fs::directory_iterator(dir / "a")->path().filename().string().find(".lentavo-"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out" / "-"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchDestination,
    ::testing::Values(
        BatchCase{"clashing_names",
                  {"-o", "@out", "@a/x.wav", "@a/y.wav", "@b/x.wav"},
                  1,
                  {"@a/x.wav and @b/x.wav would both be written to @out/x.wav", "nothing was written"}},
        BatchCase{"the_inputs_own_directory",
                  {"-o", "@a", "@a/x.wav", "@b/x.wav"},
                  1,
                  {"@a/x.wav is the input @a/x.wav itself", "@a/x.wav and @b/x.wav would both"}},
        BatchCase{
            "a_symlink_to_the_inputs_directory", {"-o", "@alias", "@a/y.wav"}, 1, {"is the input @a/y.wav itself"}},
        BatchCase{"empty_directory_name", {"-o", "", "@a/x.wav", "@b/x.wav"}, 1, {"--output-dir needs a directory"}},
        // A missing directory is made, but not under a file, and not for a
        // batch that is refused.
        BatchCase{"directory_under_a_file",
                  {"-o", "@plain/sub", "@a/x.wav"},
                  2,
                  {"@plain/sub: cannot create the directory: Not a directory"}},
        BatchCase{"clash_into_a_missing_directory",
                  {"-o", "@out/new", "@a/x.wav", "@b/x.wav"},
                  1,
                  {"would both be written to @out/new/x.wav", "nothing was written"}},
        BatchCase{"not_a_directory", {"-o", "@plain", "@a/x.wav"}, 2, {"@plain: cannot write there: Not a directory"}},
        BatchCase{"standard_input", {"-o", "@out", "@a/x.wav", "-"}, 1, {"-o takes files, not standard input"}},
        BatchCase{"unknown_extension",
                  {"-o", "@out", "@a/x.wav", "@c.aac"},
                  1,
                  {"@out/c.aac: unknown output format '.aac'"}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// -o DIR with DIR missing failed: "cannot write there: No such file or directory".
TEST(Batch, MakesAMissingOutputDirectoryAndTalliesTheWork)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "a.wav", testing_signals::SpeechLike(16000, 1), 8000, 1);
    tool::WriteAudio(dir / "b.wav", testing_signals::SpeechLike(24000, 2), 8000, 1);
    // Given between the two good files, so the test also shows that a failure does not stop the
    // files after it.
    tool::WriteText(dir / "bad.wav", "not audio");
    // Two levels are missing, so both have to be created.
    const fs::path out = dir / "new" / "deeper";
    const tool::Result r = tool::RunTool({"-s", "2", "-o", out.string(), (dir / "a.wav").string(),
                                          (dir / "bad.wav").string(), (dir / "b.wav").string()});
    // One failed file makes the status of the whole batch 2, although the other two were written.
    EXPECT_EQ(r.status, 2) << r.err;
    // 16000 samples at twice the speed leave 8000, which are 16000 bytes; b.wav goes from 24000
    // samples to 24000 bytes in the same way. The 5 s in the last line are those of the inputs, 2
    // s and 3 s, before the change of speed.
    EXPECT_EQ(tool::ReadAudio(out / "a.wav").pcm.size(), 16000u);
    EXPECT_EQ(tool::ReadAudio(out / "b.wav").pcm.size(), 24000u);
    EXPECT_FALSE(fs::exists(out / "bad.wav"));
    // The last line: what was done, of how much audio (5 s), and how fast.
    EXPECT_NE(r.err.find("lentavo: 2 done, 1 failed, 5 s of audio in "), std::string::npos) << r.err;
    // With -q even the closing tally is left out. The output directory and a.wav exist by now, and
    // neither is a reason to fail.
    const tool::Result quiet = tool::RunTool({"-q", "-o", out.string(), (dir / "a.wav").string()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// Outputs could only go to another directory, under the input's own name
// and format.
TEST(Batch, NamesOutputsBesideTheInputsWithASuffixAndConvertsWithFormat)
{
    tool::TempDir dir;
    fs::create_directories(dir / "talks");
    tool::WriteAudio(dir / "talks" / "a.wav", testing_signals::SpeechLike(16000, 1), 8000, 1);
    tool::WriteAudio(dir / "b.flac", testing_signals::SpeechLike(16000, 2), 8000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string a = (dir / "talks" / "a.wav").string();
    const std::string b = (dir / "b.flac").string();
    // The suffix goes between the name and its extension, and each output stays in its own input's
    // directory: talks/a.wav gives talks/a-2x.wav.
    const tool::Result beside = tool::RunTool({"-q", "-s", "2", "--suffix", "-2x", a, b});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(tool::ReadAudio(dir / "talks" / "a-2x.wav").pcm.size(), 16000u);
    // The format value holds container and encoding together; the mask keeps only the container.
    EXPECT_EQ(tool::ReadAudio(dir / "b-2x.flac").format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);

    const tool::Result converted = tool::RunTool({"-q", "--format", "mp3", "-o", (dir / "out").string(), a, b});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(tool::ReadAudio(dir / "out" / "a.mp3").format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);
    EXPECT_EQ(tool::ReadAudio(dir / "out" / "b.mp3").format & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG);

    // The format is accepted in capitals and becomes the extension just as typed. -t 2 doubles the
    // length here: 2 s, or 32000 bytes, become 4 s and 64000 bytes.
    const tool::Result both = tool::RunTool({"-q", "--format", "WAV", "--suffix", ".slow", "-t", "2", b});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(tool::ReadAudio(dir / "b.slow.WAV").pcm.size(), 64000u);
}

// A folder of recordings had to be listed file by file, and its tree was
// flattened into one directory.
TEST(Batch, WalksDirectoriesWithRecursiveAndMirrorsTheirTree)
{
    tool::TempDir dir;
    fs::create_directories(dir / "voicemail" / "2026" / "june");
    for (const char* name : {"voicemail/a.wav", "voicemail/2026/b.wav", "voicemail/2026/june/c.flac"}) {
        tool::WriteAudio(dir / name, testing_signals::SpeechLike(16000, 4), 8000, 1,
                         fs::path(name).extension() == ".flac" ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                                                               : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    tool::WriteText(dir / "voicemail" / "notes.txt", "not audio, and not taken for audio");
    tool::WriteText(dir / "voicemail" / "2026" / ".hidden.wav", "hidden files are left alone");
    // Both spellings of the option must do the same, so everything is deleted between them;
    // results of the first round would otherwise satisfy the checks of the second.
    for (const char* flag : {"-R", "--recursive"}) {
        fs::remove_all(dir / "out");
        const tool::Result r =
            tool::RunTool({"-s", "2", flag, "-o", (dir / "out").string(), (dir / "voicemail").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        // Three done and none failed also shows that notes.txt and the hidden file were passed
        // over, not tried and rejected.
        EXPECT_NE(r.err.find("3 done, 0 failed"), std::string::npos) << r.err;
        // Paths are kept from below the directory that was given: voicemail/2026/b.wav becomes
        // out/2026/b.wav, without voicemail in it.
        for (const char* name : {"out/a.wav", "out/2026/b.wav", "out/2026/june/c.flac"}) {
            EXPECT_EQ(tool::ReadAudio(dir / name).pcm.size(), 16000u) << name;
        }
        EXPECT_FALSE(fs::exists(dir / "out" / "notes.txt"));
        EXPECT_FALSE(fs::exists(dir / "out" / "2026" / ".hidden.wav"));
    }
    // Beside the inputs; a second run takes no output of the first for an input.
    for (int run = 0; run < 2; ++run) {
        // The first run leaves names such as c-2x.flac in the very tree the second one walks. The
        // second must succeed without turning them into c-2x-2x.flac.
        const tool::Result r =
            tool::RunTool({"-q", "-n", "-R", "--suffix", "-2x", "-s", "2", (dir / "voicemail").string()});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(fs::exists(dir / "voicemail" / "2026" / "june" / "c-2x.flac"));
    EXPECT_FALSE(fs::exists(dir / "voicemail" / "2026" / "june" / "c-2x-2x.flac"));
    // Without -R a directory among the inputs is an error, and the message names the option that
    // would help.
    const tool::Result flat = tool::RunTool({"-q", "-o", (dir / "flat").string(), (dir / "voicemail").string()});
    EXPECT_EQ(flat.status, 2);
    EXPECT_NE(flat.err.find("is a directory; give -R to walk it"), std::string::npos) << flat.err;
}

// A batch of fifty files said nothing until its end.
TEST(Batch, ShowsItsProgressOnATerminalOnly)
{
    tool::TempDir dir;
    // With one job the files finish in the order given, which makes the running totals
    // predictable.
    std::vector<std::string> args = {"-j", "1", "-o", (dir / "out").string()};
    for (int i = 0; i < 3; ++i) {
        const fs::path in = dir / ("talk" + std::to_string(i) + ".wav");
        // The lengths are 2, 4 and 6 s, so the totals after each file are 2, 6 and 12 s, as the
        // three progress lines expect.
        tool::WriteAudio(in, testing_signals::SpeechLike(16000 * static_cast<std::size_t>(i + 1), 4), 8000, 1);
        args.push_back(in.string());
    }
    const tool::Result terminal = tool::RunOnTerminal(args);
    // The runner returns this status when it cannot get a pseudo-terminal; the test is then
    // skipped, as nothing was shown about the tool.
    if (terminal.status == tool::kNoTerminal) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    EXPECT_EQ(terminal.status, 0) << terminal.err;
    for (const char* step :
         {"1/3 files, 0:02 of 0:12 audio", "2/3 files, 0:06 of 0:12 audio", "3/3 files, 0:12 of 0:12 audio"}) {
        EXPECT_NE(terminal.err.find(step), std::string::npos) << terminal.err;
    }
    EXPECT_NE(terminal.err.find("3 done, 0 failed, 12 s of audio"), std::string::npos) << terminal.err;
    // The same arguments again without a terminal: the run must succeed, but the progress text,
    // recognised by " files, ", must be absent.
    const tool::Result piped = tool::RunTool(args);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find(" files, "), std::string::npos) << piped.err;
}

// Options for naming outputs that cannot be carried out, with the text of the refusal. The status
// is not part of the case, as it must be 1 for all of them.
struct NamingCase {
    const char* name;
    std::vector<std::string> args;  // "@x" is x in the test's directory
    const char* message;
};

void PrintTo(const NamingCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedNaming : public ::testing::TestWithParam<NamingCase> {};

// Checks the refusal from both sides: what the tool says and what it leaves in the directory.
TEST_P(RefusedNaming, IsAUsageErrorAndWritesNothing)
{
    tool::TempDir dir;
    tool::WriteAudio(dir / "a.wav", testing_signals::SpeechLike(8000, 1), 8000, 1);
    // Shares its name with a.wav up to the extension, so one format and one suffix for both lead
    // to the same output.
    tool::WriteAudio(dir / "a.flac", testing_signals::SpeechLike(8000, 2), 8000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        args.push_back(a[0] == '@' ? (dir / a.substr(1)).string() : a);
    }
    const tool::Result r = tool::RunTool(args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string message = GetParam().message;
    // Filled in as for BatchDestination: each '@' becomes the test's directory and a slash.
    for (std::size_t at = message.find('@'); at != std::string::npos; at = message.find('@')) {
        message.replace(at, 1, dir.path().string() + "/");
    }
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The two inputs must be the only entries, so an output, a temporary file or a new directory
    // would each raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedNaming,
    ::testing::Values(
        NamingCase{"unknown_format", {"--format", "m1a", "--suffix", "-x", "@a.wav"}, "unknown output format '.m1a'"},
        NamingCase{"empty_suffix", {"--suffix", "", "@a.wav"}, "--suffix needs some text"},
        NamingCase{"suffix_with_a_slash", {"--suffix", "x/y", "@a.wav"}, "--suffix cannot hold a '/'"},
        NamingCase{"format_for_one_file", {"--format", "mp3", "@a.wav", "@b.wav"}, "--format goes with -o DIR"},
        NamingCase{"two_inputs_one_output",
                   {"--format", "wav", "--suffix", "-x", "@a.wav", "@a.flac"},
                   "@a.wav and @a.flac would both be written to @a-x.wav"}),
    [](const ::testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

// -n kept existing outputs only by refusing the whole run.
TEST(NoClobber, SkipsExistingOutputsAndWritesTheOthers)
{
    tool::TempDir dir;
    fs::create_directory(dir / "out");
    tool::WriteAudio(dir / "a.wav", testing_signals::SpeechLike(16000, 1), 8000, 1);
    tool::WriteAudio(dir / "b.wav", testing_signals::SpeechLike(16000, 2), 8000, 1);
    // Plain text in place of audio: if the tool wrote here at all, the content could not still
    // read "kept".
    tool::WriteText(dir / "out" / "a.wav", "kept");
    for (const char* flag : {"-n", "--no-clobber"}) {
        // The round with the first option wrote this file, and the second would skip it and report
        // 2 skipped. In the first round it does not exist yet, which fs::remove accepts.
        fs::remove(dir / "out" / "b.wav");
        const tool::Result batch =
            tool::RunTool({flag, "-o", (dir / "out").string(), (dir / "a.wav").string(), (dir / "b.wav").string()});
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_EQ(tool::ReadText(dir / "out" / "a.wav"), "kept");
        // No speed is given, so all 16000 samples remain, at 2 bytes each.
        EXPECT_EQ(tool::ReadAudio(dir / "out" / "b.wav").pcm.size(), 32000u);
        EXPECT_NE(
            batch.err.find("lentavo: " + (dir / "out" / "a.wav").string() + ": exists; left as it is (--no-clobber)"),
            std::string::npos)
            << batch.err;
        // A skipped file is counted by itself, neither done nor failed, and leaves the status at
        // 0.
        EXPECT_NE(batch.err.find("1 done, 1 skipped, 0 failed"), std::string::npos) << batch.err;
        // The form with one INPUT and one OUTPUT must behave the same: it leaves the file alone
        // and still counts as success.
        const tool::Result single = tool::RunTool({flag, (dir / "a.wav").string(), (dir / "out" / "a.wav").string()});
        EXPECT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(tool::ReadText(dir / "out" / "a.wav"), "kept");
    }
    EXPECT_TRUE(tool::FilesContaining(dir / "out", ".lentavo-").empty());
}

}  // namespace
