// Test kit for end-to-end tests: a simulated server in a fresh temporary
// working directory, on which the real runpak runs under umockdev with the
// stand-in flash tool (nic_fw/mstflint) and image tool (./getmlnxinfo).
//
//   SimulatedServer s(R"(04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1
//                        81:00.0 1ff0 1572 0207 1ff0 0001)");
//   s.write_catalog(xml);
//   s.add_image("fw-a.bin", "MT_1", "2.9.1000");
//   RunResult r = s.run({"-s"});
//   EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
//
// The description format is told in server_description.h and tests/README.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RunResult {
  int exit_code = -1;    // exit status, or -1 when the process did not exit normally
  int term_signal = 0;   // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;       // standard output
  std::string err;       // standard error
};

// One event-log entry: "[INFO]     " + " [" + stamp + "] " + text. The text
// runs up to the next entry and may span lines; the line feed that the log
// format adds after it is removed. Lines before the first entry give an
// entry with an empty tag.
struct LogEntry {
  std::string tag;    // the 11-character severity tag, e.g. "[ERROR]    "
  std::string stamp;  // e.g. "Wed Jun 30 21:49:08 1993"
  std::string text;
};

// True when s has the layout of ctime_r without its line end.
bool is_ctime_stamp(const std::string& s);

// Splits event-log contents into entries.
std::vector<LogEntry> parse_log(const std::string& log);

// Answer of the stand-in image tool for one address ("*": any other).
struct GetmlnxinfoAnswer {
  std::string address;
  std::string output;  // printed exactly, line feeds included
  int status = 0;
};

class SimulatedServer {
 public:
  // Creates the working directory with nic_fw/, copies the stand-in flash
  // tool to nic_fw/mstflint and writes the description (see describe()).
  // A malformed description fails the current test.
  explicit SimulatedServer(const std::string& description);
  // Removes the directory, unless RUNPAK_KEEP_TMP is set in the environment
  // (then its path is printed on standard error).
  ~SimulatedServer();
  SimulatedServer(const SimulatedServer&) = delete;
  SimulatedServer& operator=(const SimulatedServer&) = delete;

  // Replaces the description: nic_fw/server.conf and the umockdev device file.
  void describe(const std::string& description);

  // The working directory of the runs, and paths inside it.
  const std::string& dir() const { return work_; }
  std::string path(const std::string& relative) const { return work_ + "/" + relative; }

  // Writes nic_fw/NICFWData.xml.
  void write_catalog(const std::string& xml);
  // Writes an image file nic_fw/NAME that carries that PSID and version.
  void add_image(const std::string& name, const std::string& psid, const std::string& version);
  // Copies the stand-in image tool to ./getmlnxinfo with these answers.
  void install_getmlnxinfo(const std::vector<GetmlnxinfoAnswer>& answers);

  // Any file in the working directory.
  void write_file(const std::string& relative, const std::string& content);
  bool exists(const std::string& relative) const;
  // Contents of the file; an empty text (and a test failure) when it is missing.
  std::string file(const std::string& relative) const;
  // Names of the entries of a directory of the working directory, sorted.
  std::vector<std::string> list_dir(const std::string& relative = ".") const;

  // Runs the real runpak with these arguments under umockdev, in dir(),
  // with stdin fed from the text and then closed. A run that takes longer
  // than the timeout is killed and fails the current test.
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "",
                int timeout_seconds = 120) const;
  // Runs any command (argv[0] searched in PATH) under umockdev, in dir().
  RunResult run_under_testbed(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                              int timeout_seconds = 120) const;
  // Runs any command in dir() without umockdev.
  RunResult run_direct(const std::vector<std::string>& argv, const std::string& stdin_text = "",
                       int timeout_seconds = 120) const;

  // mstflint.log of the working directory ("" when absent) and its entries.
  std::string log() const;
  std::vector<LogEntry> log_entries() const;

  // Every argument list the stand-in flash tool received, in order, argv[0]
  // included as given; and only the burns (last argument "b") or queries.
  std::vector<std::vector<std::string>> tool_calls() const;
  std::vector<std::vector<std::string>> burn_calls() const;
  std::vector<std::vector<std::string>> query_calls() const;
  // Every argument list the stand-in image tool received.
  std::vector<std::vector<std::string>> getmlnxinfo_calls() const;

  // Current fw= of that function in nic_fw/server.conf (changed by burns);
  // nullopt when the function has none or is not described.
  std::optional<std::string> installed_version(const std::string& address) const;

  // Paths used by the runs.
  static std::string runpak_path();
  static std::string flash_standin_path();
  static std::string getmlnxinfo_standin_path();

 private:
  RunResult run_child(const std::vector<std::string>& argv, const std::string& stdin_text,
                      int timeout_seconds) const;
  std::vector<std::vector<std::string>> read_calls(const std::string& relative) const;

  std::string root_;     // temporary directory, removed at the end
  std::string work_;     // root_/work: the working directory of the runs
  std::string testbed_;  // root_/testbed.umockdev
};
