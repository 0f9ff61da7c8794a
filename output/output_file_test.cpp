/*
 * Tests the output writer against a real file system on POSIX systems and, in a smaller set, on
 * Windows. Each test works inside a fixtures::ScratchFolder and lists that folder with entries()
 * to prove that no hidden temporary file is left behind. Most tests go through write_output(),
 * which runs resolve_output, open, write and commit in the order the writer needs. The POSIX tests
 * cover identity through links, link and permission handling, abandoned and killed writers,
 * devices, pipes and the names of standard output.
 */
#include "output/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png/png_fixtures.h"

namespace plantscatter {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the tests can compare exact contents.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sorted, so a listing can be compared with a literal vector. Hidden names are included, which is
// how a leftover temporary starting with kTemporaryPrefix shows up.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Resolves, opens, writes and commits; the error, or "" on success.
std::string write_output(const fs::path& path, const std::string& bytes) {
  // The || chain stops at the first step that fails, so `error` holds that step's message. An
  // uncommitted `file` is destroyed on return, which removes its temporary.
  OutputTarget target;
  OutputFile file;
  std::string error;
  if (!resolve_output(path, &target, &error) || !file.open(target, &error) ||
      !file.write(bytes, &error) || !file.commit(&error)) {
    return error;
  }
  return "";
}

TEST(FileIdentity, TellsFilesApartByWhatTheSystemReaches) {
  fixtures::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  fs::create_directory(dir / "sub");
  write_file(dir / "map.png", "map");
  write_file(dir / "other.png", "other");
  fs::create_symlink("map.png", dir / "link.png");
  fs::create_hard_link(dir / "map.png", dir / "hard.png");
  fs::create_directory_symlink(dir / "sub", dir / "sublink");
  // The reference identity: an existing file, so its name field is empty.
  const FileIdentity map = file_identity(dir / "map.png");
  ASSERT_TRUE(map.known);
  const struct {
    fs::path path;
    bool same;
  } cases[] = {
      {dir / "sub" / ".." / "map.png", true},
      {dir / "link.png", true},
      {dir / "hard.png", true},
      {dir / "sublink" / ".." / "map.png", true},
      {dir / "other.png", false},
      {dir / "missing.png", false},
  };
  // missing.png is unequal because a file that does not exist is identified by its folder and
  // name, never by an inode.
  for (const auto& c : cases) {
    EXPECT_EQ(file_identity(c.path) == map, c.same) << c.path;
  }
  // Files yet to be made are the same when their folder and name are.
  EXPECT_EQ(file_identity(dir / "new.inc"), file_identity(dir / "sub" / ".." / "new.inc"));
  // The folder is identified after its link is followed, so sublink/new.inc and sub/new.inc share
  // both folder and name.
  EXPECT_EQ(file_identity(dir / "sub" / "new.inc"), file_identity(dir / "sublink" / "new.inc"));
  // Same name in two different folders gives two identities.
  EXPECT_FALSE(file_identity(dir / "new.inc") == file_identity(dir / "sub" / "new.inc"));
  // With no folder to look at, nothing can be identified.
  EXPECT_FALSE(file_identity(dir / "gone" / "new.inc").known);
}

TEST(OutputFile, ASymlinkKeepsPointingAtTheFileItReplaces) {
  fixtures::ScratchFolder scratch;
  fs::create_directory(scratch.path() / "store");
  const fs::path real = scratch.path() / "store" / "real.inc";
  write_file(real, "old");
  // An unusual mode, so the check below can see that the replacement took over the old file's
  // permissions.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_symlink("store/real.inc", scratch.path() / "link.inc");
  // A chain of links, the last one dangling: the file is made where it points.
  fs::create_symlink("link2.inc", scratch.path() / "link1.inc");
  // link1.inc leads to link2.inc, which leads to store/made.inc, which does not exist yet.
  fs::create_symlink("store/made.inc", scratch.path() / "link2.inc");

  EXPECT_EQ(write_output(scratch.path() / "link.inc", "new"), "");
  // The chain is followed to its end, so made.inc is created in store/ and not beside the links.
  EXPECT_EQ(write_output(scratch.path() / "link1.inc", "made"), "");
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "link.inc"));
  EXPECT_EQ(fs::read_symlink(scratch.path() / "link.inc"), "store/real.inc");
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "link1.inc"));
  EXPECT_EQ(read_file(real), "new");
  EXPECT_EQ(read_file(scratch.path() / "store" / "made.inc"), "made");
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions carry over";
  // Both links are still links, and neither folder holds a leftover temporary.
  EXPECT_EQ(entries(scratch.path()),
            (std::vector<std::string>{"link.inc", "link1.inc", "link2.inc", "store"}));
  EXPECT_EQ(entries(scratch.path() / "store"), (std::vector<std::string>{"made.inc", "real.inc"}));

  fs::create_symlink("loop_b.inc", scratch.path() / "loop_a.inc");
  fs::create_symlink("loop_a.inc", scratch.path() / "loop_b.inc");
  const fs::path loop = scratch.path() / "loop_a.inc";
  // A loop fails in resolve_output, and the reason is the system's text for a link loop.
  EXPECT_EQ(write_output(loop, "x"),
            "cannot write " + loop.string() + ": Too many levels of symbolic links");
}

TEST(OutputFile, AHardLinkedFileIsReplacedUnderItsNameOnly) {
  fixtures::ScratchFolder scratch;
  write_file(scratch.path() / "a.inc", "shared");
  fs::create_hard_link(scratch.path() / "a.inc", scratch.path() / "b.inc");
  // The temporary is renamed over a.inc alone; b.inc keeps the old inode and so the old contents.
  EXPECT_EQ(write_output(scratch.path() / "a.inc", "new"), "");
  EXPECT_EQ(read_file(scratch.path() / "a.inc"), "new");
  EXPECT_EQ(read_file(scratch.path() / "b.inc"), "shared");
}

// Every name the file system takes for the target works: the temporary's name does not
// grow with it.
TEST(OutputFile, TakesEveryNameTheFileSystemAccepts) {
  fixtures::ScratchFolder scratch;
  for (size_t length : {size_t{1}, size_t{200}, size_t{230}, size_t{240}, size_t{255}}) {
    const std::string name(length, 'n');
    EXPECT_EQ(write_output(scratch.path() / name, "x"), "") << length << " bytes";
    EXPECT_EQ(read_file(scratch.path() / name), "x") << length << " bytes";
    // Removed at once, so the final check shows that no temporary from any of these lengths
    // remained.
    fs::remove(scratch.path() / name);
  }
  EXPECT_TRUE(entries(scratch.path()).empty());
}

TEST(OutputFile, AnUnfinishedFileLeavesNoTraceAndTheEarlierFileWhole) {
  fixtures::ScratchFolder scratch;
  const fs::path path = scratch.path() / "a.inc";
  write_file(path, "earlier");
  // Both ways of giving up are covered: first the destructor alone, then abandon() followed by the
  // destructor.
  for (bool abandon : {false, true}) {
    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output(path, &target, &error)) << error;
    OutputFile file;
    ASSERT_TRUE(file.open(target, &error)) << error;
    ASSERT_TRUE(file.write("half of it", &error)) << error;
    // The target and one hidden temporary, in the same folder so that the final rename stays
    // within one file system.
    EXPECT_EQ(entries(scratch.path()).size(), 2u) << "the temporary sits beside the file";
    if (abandon) file.abandon();
  }
  // The old contents survive because nothing was ever renamed over the file.
  EXPECT_EQ(read_file(path), "earlier");
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"a.inc"});
}

TEST(OutputFile, RefusesAReadOnlyFileEvenForRoot) {
  fixtures::ScratchFolder scratch;
  const fs::path path = scratch.path() / "marked.png";
  write_file(path, "kept");
  // Root can open such a file anyway, so the refusal has to come from the writer checking the mode
  // bits itself.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(write_output(path, "new"), "cannot write " + path.string() + ": the file is read-only");
  EXPECT_EQ(read_file(path), "kept");
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"marked.png"});
}

// A writer killed before it could finish leaves its temporary; the next write of the same
// file removes it, but neither the temporary of a writer still at work nor one of another
// file.
TEST(OutputFile, TheNextWriteRemovesTemporariesOfKilledWriters) {
  fixtures::ScratchFolder scratch;
  const fs::path path = scratch.path() / "a_export.inc";
  const fs::path other = scratch.path() / "b_export.inc";
  for (const fs::path& target_path : {path, other}) {
    // Each child writes half a file for its own target and then kills itself with SIGKILL, so no
    // destructor or signal handler runs and its temporary stays behind.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OutputTarget target;
      OutputFile file;
      std::string error;
      if (resolve_output(target_path, &target, &error) && file.open(target, &error) &&
          file.write("half", &error)) {
        kill(getpid(), SIGKILL);
      }
      // Reached only when a step failed before the kill; the WIFSIGNALED check below tells the two
      // cases apart.
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get as far as writing";
  }
  // One orphaned temporary for each of the two targets.
  ASSERT_EQ(entries(scratch.path()).size(), 2u);

  OutputTarget target;
  std::string error;
  ASSERT_TRUE(resolve_output(path, &target, &error)) << error;
  OutputFile at_work;
  // A writer of the same target that is still alive; its temporary must survive the cleanup below.
  ASSERT_TRUE(at_work.open(target, &error)) << error;
  EXPECT_EQ(write_output(path, "whole"), "");
  EXPECT_EQ(read_file(path), "whole");
  // Left: the written file, the other file's temporary and the one still at work.
  const std::vector<std::string> left = entries(scratch.path());
  // '.' sorts before 'a', so both temporaries come first and the committed file comes last.
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[2], "a_export.inc");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(left[i].starts_with(kTemporaryPrefix)) << left[i];
    // However long the target's name, the temporary's name stays within this bound.
    EXPECT_LE(left[i].size(), 43u) << left[i];
  }
  ASSERT_TRUE(at_work.write("also whole", &error)) << error;
  // The live writer can still commit after another writer replaced the file; the later commit
  // wins.
  ASSERT_TRUE(at_work.commit(&error)) << error;
  EXPECT_EQ(read_file(path), "also whole");
  // a_export.inc and the killed temporary of b_export.inc, which only a write of that file would
  // remove.
  EXPECT_EQ(entries(scratch.path()).size(), 2u);
}

// Devices and pipes take the bytes directly: a device node is never replaced by a file, and
// a full device is a failure. As root the devices are made in a scratch folder, so that no
// fault can touch the system's own.
TEST(OutputFile, WritesDevicesDirectlyAndReportsTheirErrors) {
  fixtures::ScratchFolder scratch;
  fs::path null_device = "/dev/null";
  fs::path full_device = "/dev/full";
  // As root the nodes are made in the scratch folder; elsewhere the system's own devices are used.
  if (geteuid() == 0) {
    null_device = scratch.path() / "null";
    full_device = scratch.path() / "full";
    if (mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full_device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      // Making device nodes can be refused even to root, for example inside a container.
      GTEST_SKIP() << "cannot make device nodes here";
    }
  }
  EXPECT_EQ(write_output(null_device, "gone"), "");
  // The write error of a device counts as a failure, and its text is the system's message for that
  // error.
  EXPECT_EQ(write_output(full_device, "nowhere"),
            "cannot write " + full_device.string() + ": No space left on device");
  struct stat st;
  ASSERT_EQ(stat(null_device.c_str(), &st), 0);
  // A stream target is written in place and never renamed over, so the node keeps its type.
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
  ASSERT_EQ(stat(full_device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";

  const fs::path fifo = scratch.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO opened for writing blocks until a reader exists; opening the read end first, without
  // blocking, lets the writer's open return at once.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_output(fifo, "through the pipe"), "");
  char got[64] = {};
  // 16 is the length of "through the pipe"; the bytes arrive in one piece.
  EXPECT_EQ(read(reader, got, sizeof got), 16);
  EXPECT_EQ(std::string(got), "through the pipe");
  close(reader);
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  // lstat, so that a regular file left under the same name would show up.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OutputFile, NamesOfStandardOutputAreItsDescriptor) {
  // Each name must resolve to descriptor 1 rather than to a path that is opened anew.
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    OutputTarget target;
    std::string error;
    ASSERT_TRUE(resolve_output(name, &target, &error)) << error;
    EXPECT_EQ(target.kind, OutputKind::kStream) << name;
    EXPECT_EQ(target.descriptor, 1) << name;
  }
}

}  // namespace
}  // namespace plantscatter

#endif  // !_WIN32

#ifdef _WIN32

#include <windows.h>

#include <fstream>
#include <string>

#include "png/png_fixtures.h"

namespace plantscatter {
namespace {

namespace fs = std::filesystem;

// Every name of a file leads to its file ID: another case, '/' for '\', the short name, a
// hard link. A file that is not there yet is known by its folder and its name, whatever its
// case.
TEST(FileIdentity, TellsFilesApartByTheirFileId) {
  fixtures::ScratchFolder scratch;
  const fs::path dir = scratch.path();
  std::ofstream(dir / "map.png") << "map";
  std::ofstream(dir / "other.png") << "other";
  ASSERT_TRUE(CreateHardLinkW((dir / "link.png").c_str(), (dir / "map.png").c_str(), nullptr));
  // The same file spelled in capitals and with '/' instead of '\\'.
  std::wstring spelled = (dir / "MAP.PNG").wstring();
  for (wchar_t& c : spelled) {
    if (c == L'\\') c = L'/';
  }
  wchar_t short_path[MAX_PATH];
  // The short form of the same path, which must reach the same file ID.
  const DWORD short_size = GetShortPathNameW((dir / "map.png").c_str(), short_path, MAX_PATH);
  ASSERT_GT(short_size, 0u);

  const FileIdentity map = file_identity(dir / "map.png");
  ASSERT_TRUE(map.known);
  EXPECT_TRUE(map.name.empty());
  for (const fs::path& name : {fs::path(spelled), fs::path(short_path), dir / "link.png",
                               dir / "." / "map.png"}) {
    EXPECT_EQ(file_identity(name), map) << name;
  }
  EXPECT_NE(file_identity(dir / "other.png"), map);
  // For a file that does not exist, the name part is compared without regard to case.
  EXPECT_EQ(file_identity(dir / "new.inc"), file_identity(dir / "NEW.inc"));
  EXPECT_NE(file_identity(dir / "new.inc"), file_identity(dir / "new2.inc"));
  // With no folder to look at, there is no identity.
  EXPECT_FALSE(file_identity(dir / "missing" / "new.inc").known);
}

}  // namespace
}  // namespace plantscatter

#endif  // _WIN32
