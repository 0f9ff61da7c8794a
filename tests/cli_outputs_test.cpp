// Runs plantscatter-cli as a hostile user would, as a separate process, and checks that no
// output can destroy the map or another output, that outputs which are not regular files
// are written directly, and that every failure (a lost standard output, a signal, memory
// running out) ends cleanly: a message and exit status 1, or the signal's own end, and no
// temporary file left.
//
// Memory is limited with RLIMIT_AS in the child, which AddressSanitizer cannot run under;
// those tests run a copy of the program built without it (PLANTSCATTER_PLAIN_CLI_PATH).
// Device nodes are made in a scratch folder as root, so that no fault can touch the
// system's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plants/plant_types.h"
#include "png/png_encode.h"
#include "png/png_fixtures.h"
#include "tests/program_test_util.h"

namespace plantscatter {
namespace {

namespace fs = std::filesystem;
using fixtures::ScratchFolder;
using testing::read_file;
using testing::write_file;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A map of one colour: `key` everywhere.
std::string solid_map_png(uint32_t width, uint32_t height, int type_id) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.assign(size_t{width} * height * 4, 255);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) image.set_pixel(x, y, plant_type(type_id).key);
  }
  std::vector<uint8_t> png;
  std::string error;
  EXPECT_TRUE(encode_png_memory(image, &png, &error)) << error;
  return std::string(png.begin(), png.end());
}

struct Ended {
  bool signalled = false;
  int code = -1;  // the exit status, or the signal
  std::string out;
  std::string err;
};

struct ChildSetup {
  std::vector<std::string> prefix;  // runs the program through another, e.g. setpriv
  std::string program = PLANTSCATTER_CLI_PATH;
  std::optional<rlim_t> address_space;
  std::optional<rlim_t> file_size;  // larger writes fail with "File too large"
  bool close_stdout = false;
  std::string stdout_path;  // empty: a log file of the test's own
  fs::path cwd;
};

ChildSetup in_folder(const fs::path& cwd) {
  ChildSetup setup;
  setup.cwd = cwd;
  return setup;
}

ChildSetup plain_program_under(rlim_t address_space) {
  ChildSetup setup;
  setup.program = PLANTSCATTER_PLAIN_CLI_PATH;
  setup.address_space = address_space;
  return setup;
}

// Standard output closed, or the file at `path`.
ChildSetup with_stdout(const std::string& path) {
  ChildSetup setup;
  setup.close_stdout = path.empty();
  setup.stdout_path = path;
  return setup;
}

// One run of the program, started with fork() so that the child can be set up first.
class Child {
 public:
  Child(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
    out_path_ = setup.stdout_path.empty() ? logs_.path() / "out" : fs::path(setup.stdout_path);
    std::vector<std::string> words = setup.prefix;
    words.push_back(setup.program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string err_path = (logs_.path() / "err").string();
    const std::string cwd = work_.path().string();
    pid_ = fork();
    if (pid_ != 0) return;
    // The child: only calls that are safe after fork() in a threaded program.
    if (setup.address_space) {
      const struct rlimit limit = {*setup.address_space, *setup.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (setup.file_size) {
      const struct rlimit limit = {*setup.file_size, *setup.file_size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
      signal(SIGXFSZ, SIG_IGN);
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (setup.close_stdout) {
      close(1);
    } else {
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
    }
    // A scratch folder unless told otherwise: whatever the program writes by a relative name
    // stays there.
    if (chdir(setup.cwd.empty() ? cwd.c_str() : setup.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());  // a path, not looked up on the PATH
    _exit(127);
  }
  ~Child() {
    if (pid_ > 0) finish();
  }

  pid_t pid() const { return pid_; }

  Ended finish() {
    Ended ended;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    ended.signalled = WIFSIGNALED(status);
    ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    if (out_path_.parent_path() == logs_.path()) ended.out = read_file(out_path_);
    ended.err = read_file(logs_.path() / "err");
    return ended;
  }

 private:
  ScratchFolder logs_;
  ScratchFolder work_;
  fs::path out_path_;
  pid_t pid_ = -1;
};

Ended run(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
  return Child(args, setup).finish();
}

// ---- No output replaces the map or the other output ----

TEST(CliOutputs, NoOutputReplacesTheMapOrTheOtherOutput) {
  ScratchFolder scratch;
  const fs::path dir = scratch.path() / "dir";
  fs::create_directory(dir);
  const std::string map_bytes = solid_map_png(40, 30, 7);
  const fs::path map = dir / "map.png";
  write_file(map, map_bytes);
  fs::create_symlink("map.png", dir / "link.png");
  fs::create_hard_link(map, dir / "hard.png");
  // An export name that already leads to the map.
  fs::create_directory(dir / "other");
  write_file(dir / "other" / "m.png", solid_map_png(40, 30, 7));
  fs::create_symlink("m.png", dir / "other" / "m_export.inc");
  const std::vector<std::string> before = entries(dir);

  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"map.png", "-o", "map.png"}, "refusing to write the export to map.png: it is the map"},
      {{"map.png", "-o", "./../dir/map.png"}, "the export to ./../dir/map.png: it is the map"},
      {{"map.png", "-o", "link.png"}, "the export to link.png: it is the map"},
      {{"map.png", "-o", "hard.png"}, "the export to hard.png: it is the map"},
      {{"link.png", "-o", "hard.png"}, "the export to hard.png: it is the map"},
      {{"map.png", "--marked-map", "map.png"}, "the marked map to map.png: it is the map"},
      {{"map.png", "--marked-map", "hard.png"}, "the marked map to hard.png: it is the map"},
      {{"map.png", "--marked-map", "new.png", "-o", "./new.png"},
       "both the export and the marked map to new.png: they name the same file"},
      {{"map.png", "--marked-map", "-", "-o", "-"}, "they name the same file"},
      {{"other/m.png"}, "the export to " + (dir / "other" / "m_export.inc").string() + ": it is"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-c", "7=5"});
    std::string line;
    for (const std::string& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const Ended ended = run(args, in_folder(dir));
    EXPECT_FALSE(ended.signalled);
    EXPECT_EQ(ended.code, 2) << ended.err;
    EXPECT_NE(ended.err.find(c.refusal), std::string::npos) << ended.err;
    EXPECT_EQ(ended.out, "");
    EXPECT_TRUE(read_file(map) == map_bytes) << "the map changed";
    EXPECT_EQ(entries(dir), before) << "something was written";
  }
}

// ---- The marked map is written like the export ----

TEST(CliOutputs, MarkedMapIsReplacedWholeOrNotAtAll) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(40, 30, 7));
  const fs::path marked = scratch.path() / "marked.png";

  // Read-only: refused, root included, and the file kept.
  write_file(marked, "an earlier marked map");
  ASSERT_EQ(chmod(marked.c_str(), 0444), 0);
  Ended ended = run({map.string(), "-c", "7=5", "--marked-map", marked.string()});
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.err,
            "plantscatter-cli: cannot write " + marked.string() + ": the file is read-only\n");
  EXPECT_EQ(read_file(marked), "an earlier marked map");
  EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"map.png", "marked.png"}));

  // A write that fails part-way (the file size limit standing in for a full disk) leaves
  // the earlier file whole and no temporary behind. Noise makes the picture large.
  ASSERT_EQ(chmod(marked.c_str(), 0644), 0);
  Image noise;
  noise.width = 256;
  noise.height = 256;
  noise.rgba.assign(256 * 256 * 4, 255);
  uint32_t state = 1;
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      state = state * 1664525u + 1013904223u;
      noise.set_pixel(
          x, y, x % 2 ? plant_type(7).key : Rgb{uint8_t(state >> 24), uint8_t(state >> 16), 7});
    }
  }
  std::vector<uint8_t> noise_png;
  std::string error;
  ASSERT_TRUE(encode_png_memory(noise, &noise_png, &error)) << error;
  const fs::path noisy = scratch.path() / "noisy.png";
  write_file(noisy, std::string(noise_png.begin(), noise_png.end()));
  ChildSetup small_files;
  small_files.file_size = 65536;
  ended = run({noisy.string(), "-c", "7=5", "--marked-map", marked.string()}, small_files);
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.err, "plantscatter-cli: cannot write " + marked.string() + ": File too large\n");
  EXPECT_EQ(read_file(marked), "an earlier marked map");
  fs::remove(noisy);
  EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"map.png", "marked.png"}));

  // A symbolic link is followed and kept, the file it points to replaced whole.
  fs::create_symlink("marked.png", scratch.path() / "link.png");
  ended = run({map.string(), "-c", "7=5", "-q", "--marked-map", "link.png", "-o", "out.inc"},
              in_folder(scratch.path()));
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "link.png"));
  EXPECT_EQ(read_file(marked).substr(1, 3), "PNG");
  EXPECT_EQ(entries(scratch.path()),
            (std::vector<std::string>{"link.png", "map.png", "marked.png", "out.inc"}));
}

// A folder named by --output takes the export under its usual name; a symbolic link is
// followed to the file it names and kept.
TEST(CliOutputs, AnOutputFolderOrLinkLeadsWhereTheSystemSays) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "valley.png";
  write_file(map, solid_map_png(40, 30, 7));
  fs::create_directory(scratch.path() / "out");
  Ended ended = run({map.string(), "-c", "7=5", "-q", "-o", (scratch.path() / "out").string()});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_EQ(entries(scratch.path() / "out"), std::vector<std::string>{"valley_export.inc"});

  fs::create_symlink("out/valley_export.inc", scratch.path() / "link.inc");
  ended = run({map.string(), "-c", "7=9", "-o", (scratch.path() / "link.inc").string()});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_TRUE(fs::is_symlink(scratch.path() / "link.inc"));
  EXPECT_NE(read_file(scratch.path() / "out" / "valley_export.inc").find("plant_count = 9 ;"),
            std::string::npos);
  EXPECT_EQ(entries(scratch.path() / "out"), std::vector<std::string>{"valley_export.inc"});
}

// ---- Targets that are not regular files ----

TEST(CliOutputs, DevicesPipesAndStandardOutputAreWrittenDirectly) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(40, 30, 7));
  fs::path null_device = "/dev/null";
  fs::path full_device = "/dev/full";
  if (geteuid() == 0) {
    null_device = scratch.path() / "null";
    full_device = scratch.path() / "full";
    ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    ASSERT_EQ(mknod(full_device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << strerror(errno);
  }

  Ended ended = run({map.string(), "-c", "7=5", "-o", null_device.string()});
  EXPECT_EQ(ended.code, 0) << ended.err;
  struct stat st;
  ASSERT_EQ(stat(null_device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced by a file";

  // An ordinary user, who may not make files in /dev, writes the system's own null device.
  if (geteuid() == 0 && fs::exists("/usr/bin/setpriv")) {
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ChildSetup as_nobody;
    as_nobody.prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        "--"};
    ended = run({map.string(), "-c", "7=5", "-o", "/dev/null"}, as_nobody);
    EXPECT_EQ(ended.code, 0) << ended.err;
  }

  ended = run({map.string(), "-c", "7=5", "-o", full_device.string()});
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.err, "plantscatter-cli: cannot write " + full_device.string() +
                           ": No space left on device\n");
  ASSERT_EQ(stat(full_device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced by a file";

  // "-" is standard output; the summary then goes to standard error.
  ended = run({map.string(), "-c", "7=5", "--seed", "3", "-o", "-"});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_TRUE(ended.out.starts_with("// pixel map data")) << ended.out.substr(0, 80);
  EXPECT_NE(ended.err.find("wrote standard output"), std::string::npos) << ended.err;
  const Ended named = run({map.string(), "-c", "7=5", "--seed", "3", "-o", "/dev/stdout", "-q"});
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_TRUE(named.out == ended.out) << "/dev/stdout and - differ";
  ended = run({map.string(), "-c", "7=5", "-q", "--marked-map", "-", "-o",
               (scratch.path() / "e.inc").string()});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_EQ(ended.out.substr(1, 3), "PNG");

  // A named pipe stays one and its reader gets the file.
  const fs::path fifo = scratch.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string through_pipe;
  std::thread reader([&] { through_pipe = read_file(fifo); });
  ended = run({map.string(), "-c", "7=5", "-q", "-o", fifo.string()});
  reader.join();
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_TRUE(through_pipe.starts_with("// pixel map data"));
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(CliOutputs, ALostStandardOutputIsAFailure) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(40, 30, 7));
  const struct {
    const char* name;
    ChildSetup setup;
    std::vector<std::string> extra;
    std::string reason;
  } cases[] = {
      {"closed, summary", with_stdout(""), {}, "Bad file descriptor"},
      {"full, summary", with_stdout("/dev/full"), {}, "No space left on device"},
      {"closed, export", with_stdout(""), {"-o", "-"}, "Bad file descriptor"},
      {"full, export", with_stdout("/dev/full"), {"-o", "-"}, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {map.string(), "-c", "7=5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Ended ended = run(args, c.setup);
    EXPECT_FALSE(ended.signalled);
    EXPECT_EQ(ended.code, 1) << ended.err;
    EXPECT_NE(ended.err.find(c.reason), std::string::npos) << ended.err;
    EXPECT_TRUE(ended.err.starts_with("plantscatter-cli: cannot write ")) << ended.err;
  }
}

// ---- Signals ----

// The temporary file, once it appears in `folder`; empty if the program ended first.
std::string wait_for_temporary(const fs::path& folder, Child& child) {
  for (int i = 0; i < 60000; ++i) {
    for (const std::string& name : entries(folder)) {
      if (name.starts_with(".")) return name;  // hidden: the temporary, whatever its name
    }
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      return "";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return "";
}

// About 40 MB of export: long enough to be caught in the middle of writing.
constexpr const char* kLongWrite = "8=250000";

TEST(CliSignals, ASignalDuringALongWriteLeavesNoTemporaryAndEndsByTheSignal) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(1024, 512, 8));
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal_number));
    Child child({map.string(), "-c", kLongWrite, "-q"});
    const std::string temporary = wait_for_temporary(scratch.path(), child);
    ASSERT_FALSE(temporary.empty()) << "the write ended before it could be interrupted";
    kill(child.pid(), signal_number);
    const Ended ended = child.finish();
    EXPECT_TRUE(ended.signalled) << "exit status " << ended.code << ": " << ended.err;
    EXPECT_EQ(ended.code, signal_number);
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"map.png"});
  }
}

TEST(CliSignals, ATemporaryLeftByAKilledRunGoesWithTheNextWrite) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(1024, 512, 8));
  Child child({map.string(), "-c", kLongWrite, "-q"});
  const std::string temporary = wait_for_temporary(scratch.path(), child);
  ASSERT_FALSE(temporary.empty()) << "the write ended before it could be interrupted";
  kill(child.pid(), SIGKILL);
  child.finish();
  ASSERT_EQ(entries(scratch.path()), (std::vector<std::string>{temporary, "map.png"}));

  const Ended ended = run({map.string(), "-c", "8=5", "-q"});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_EQ(entries(scratch.path()), (std::vector<std::string>{"map.png", "map_export.inc"}));
}

// ---- Names ----

// Names of up to 255 bytes: the temporary's name must not be longer than the file system
// allows when the export's is not.
TEST(CliOutputs, EveryExportNameTheFileSystemTakesWorks) {
  ScratchFolder scratch;
  const std::string png = solid_map_png(40, 30, 7);
  for (size_t export_length : {size_t{230}, size_t{244}, size_t{255}}) {
    const std::string base(export_length - std::string("_export.inc").size(), 'm');
    const fs::path map = scratch.path() / (base + ".png");
    write_file(map, png);
    const Ended ended = run({map.string(), "-c", "7=5", "-q"});
    EXPECT_EQ(ended.code, 0) << export_length << ": " << ended.err;
    EXPECT_TRUE(fs::exists(scratch.path() / (base + "_export.inc"))) << export_length;
    fs::remove_all(scratch.path());
    fs::create_directory(scratch.path());
  }
}

// "sub/../m.png" is the file the system reaches, through the link "sub" when it is one.
TEST(CliOutputs, TheMapReadIsTheFileTheSystemNames) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "elsewhere" / "deep");
  write_file(scratch.path() / "elsewhere" / "m.png", solid_map_png(40, 30, 7));
  write_file(scratch.path() / "m.png", solid_map_png(20, 10, 7));  // the lexical reading
  fs::create_directory_symlink("elsewhere/deep", scratch.path() / "sub");
  const Ended ended = run({"sub/../m.png", "-c", "7=5"}, in_folder(scratch.path()));
  EXPECT_EQ(ended.code, 0) << ended.err;
  const fs::path real = fs::canonical(scratch.path() / "elsewhere") / "m.png";
  EXPECT_NE(ended.out.find(real.string() + ": 40 x 30 pixels"), std::string::npos) << ended.out;
  const std::string text = read_file(fs::path(real).replace_filename("m_export.inc"));
  EXPECT_NE(text.find("#declare plant_map = \"" + real.string() + "\""), std::string::npos);
}

// ---- Messages ----

TEST(CliMessages, ControlCharactersAreShownEscaped) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(40, 30, 7));
  const std::string output = (scratch.path() / "gone" / "evil\x1b[2J\n.inc").string();
  const Ended ended = run({map.string(), "-c", "7=1", "-o", output});
  EXPECT_EQ(ended.code, 1);
  EXPECT_NE(ended.err.find("gone/evil\\x1b[2J\\n.inc: No such file"), std::string::npos)
      << ended.err;
  EXPECT_EQ(ended.err.find('\x1b'), std::string::npos) << ended.err;
  EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;

  const Ended usage = run({"m.png", "--count", "1=\x07\x7f"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("1=\\x07\\x7f"), std::string::npos) << usage.err;
}

TEST(CliCounts, CountsThatOverflowAreTooLarge) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(40, 30, 7));
  const Ended ended = run(
      {map.string(), "-c", "1=9223372036854775807", "-c", "2=9223372036854775807", "-c", "3=2"});
  EXPECT_EQ(ended.code, 1);
  EXPECT_EQ(ended.err,
            "plantscatter-cli: the counts are too large: together they ask for more than "
            "9223372036854775807 plants, the most a run can count\n");
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"map.png"});
}

// ---- Memory ----

// Memory is limited to what the program can reach; the plain copy runs under it.
TEST(CliMemory, PlantsBeyondReachAreRefusedBeforeTheMapIsRead) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(40, 30, 8));
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "--marked-map" : "streamed");
    std::vector<std::string> args = {map.string(), "-c", "8=200000000"};
    if (marked) args.insert(args.end(), {"--marked-map", (scratch.path() / "m.png").string()});
    const Ended ended = run(args, plain_program_under(rlim_t{4000000} * 1024));
    EXPECT_FALSE(ended.signalled) << strsignal(ended.code) << "\n" << ended.err;
    EXPECT_EQ(ended.code, 1);
    EXPECT_EQ(ended.err,
              "plantscatter-cli: not enough memory to place 200000000 plants: they need at "
              "least 5.2 GiB and this process can use at most 3.8 GiB\n");
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"map.png"});
  }
}

// Within the estimate but beyond the limit: memory runs out while the plants are chosen, in
// the sampling thread or, for --marked-map, holding the map.
TEST(CliMemory, RunningOutOfMemoryEndsWithAMessage) {
  ScratchFolder scratch;
  const fs::path map = scratch.path() / "map.png";
  write_file(map, solid_map_png(8192, 8192, 8));
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "--marked-map" : "streamed");
    std::vector<std::string> args = {map.string(), "-c", "8=35000000"};
    if (marked) args.insert(args.end(), {"--marked-map", (scratch.path() / "m.png").string()});
    const Ended ended = run(args, plain_program_under(rlim_t{1} << 30));
    EXPECT_FALSE(ended.signalled) << strsignal(ended.code) << "\n" << ended.err;
    EXPECT_EQ(ended.code, 1);
    EXPECT_TRUE(ended.err.starts_with("plantscatter-cli: not enough memory")) << ended.err;
    EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"map.png"});
  }
}

}  // namespace
}  // namespace plantscatter
